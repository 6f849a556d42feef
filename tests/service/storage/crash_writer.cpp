// Writes users with two fingers each and an event, in a loop, until it is killed; each
// call's result is printed once the call has returned, so every line names a commit:
//   open | user <id> | finger <id> <user> <seed> | event <id> <user>
// The finger's template is template_for(seed), seed = 2 * user + (0 right, 1 left).
#include <cstdio>
#include <exception>
#include <string>
#include <utility>

#include "service/storage/store.h"
#include "tests/service/storage/template_pattern.h"

namespace {

// One line, one write: the pipe's reader never sees half a line.
void report(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace accessd;
  if (argc != 2) {
    std::fprintf(stderr, "usage: store_crash_writer DATA_DIR\n");
    return 2;
  }
  try {
    auto store = open_sqlite_store(argv[1]);
    report("open");
    for (;;) {
      User user;
      user.name = "crash writer's user";
      user = store->put_user(user);
      report("user " + std::to_string(user.id));
      for (const auto& [label, side] : {std::pair{"right index", 0}, std::pair{"left index", 1}}) {
        const Id seed = 2 * user.id + side;
        const Finger finger = store->add_finger(user.id, label, 80, testing::template_for(seed));
        report("finger " + std::to_string(finger.id) + " " + std::to_string(user.id) + " " +
               std::to_string(seed));
      }
      Event event;
      event.time = user.id;
      event.door = 1;
      event.user = user.id;
      event.granted = true;
      event.reason = Reason::kAccepted;
      event = store->append_event(event);
      report("event " + std::to_string(event.id) + " " + std::to_string(user.id));
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "store_crash_writer: %s\n", error.what());
    return 1;
  }
}
