// How an event's decision reads, in one place for the live feed, the history and the chart.

const REASONS = {
  accepted: "accepted",
  opened_by_operator: "opened by operator",
  unknown_finger: "unknown finger",
  no_right: "no right at this door",
  outside_schedule: "outside the schedule",
  user_disabled: "user disabled",
  device_failure: "device failure",
};

// A device failure is a fault, the other refusals are the door doing its job.
export function decisionClass(event) {
  if (event.granted) return "accepted";
  return event.reason === "device_failure" ? "failed" : "refused";
}

export function decisionText(event) {
  const reason = REASONS[event.reason] ?? event.reason.replaceAll("_", " ");
  if (event.granted) return reason;
  const word = decisionClass(event);
  return event.detail ? `${word}: ${reason} (${event.detail})` : `${word}: ${reason}`;
}
