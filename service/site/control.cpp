/*
 * Names the enrolment states and prompts by expanding the same X-macro lists that declare the
 * enums. Each array therefore lists the names in enumerator order, and a value cast to an index
 * finds its own name.
 */
#include "service/site/control.h"

#include <string_view>

namespace accessd {

std::string_view enrolment_state_name(EnrolmentState state) {
#define ACCESSD_ENROLMENT_NAME(name, text) text,
  constexpr std::string_view kNames[] = {ACCESSD_ENROLMENT_STATES(ACCESSD_ENROLMENT_NAME)};
#undef ACCESSD_ENROLMENT_NAME
  return kNames[static_cast<std::size_t>(state)];
}

std::string_view enrolment_prompt_name(EnrolmentPrompt prompt) {
#define ACCESSD_ENROLMENT_PROMPT_NAME(name, text) text,
  constexpr std::string_view kNames[] = {ACCESSD_ENROLMENT_PROMPTS(ACCESSD_ENROLMENT_PROMPT_NAME)};
#undef ACCESSD_ENROLMENT_PROMPT_NAME
  return kNames[static_cast<std::size_t>(prompt)];
}

}  // namespace accessd
