// The test hooks of the platform layer: injected faults on reads, writes and
// reservations, and a replaceable truncation call. The programs never set
// them; untouched, every call goes straight through.
#include "common/platform_internal.h"

namespace ovp {
namespace platform {

State state = {truncate_by_descriptor, {0, 0, 0}};

bool fault_now(Fault kind) {
  long& left = state.fault_countdown[static_cast<int>(kind)];
  if (left == 0) return false;
  return --left == 0;
}

}  // namespace platform

void inject_fault(Fault kind, long nth) { platform::state.fault_countdown[static_cast<int>(kind)] = nth; }

void set_truncate_call(TruncateCall call) {
  platform::state.truncate_call = call ? call : platform::truncate_by_descriptor;
}

bool truncate_file(const char* path, std::int64_t size) { return platform::state.truncate_call(path, size); }

}  // namespace ovp
