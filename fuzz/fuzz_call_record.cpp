// A binding call's payload as the page sends it: one record, or a batch of them.
#include <cstdint>
#include <string_view>

#include "windowshell/page_scripts.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view payload(reinterpret_cast<const char*>(data), size);
  for (const std::string_view record : windowshell::CallRecordsOf(payload)) {
    // Every record lies within the payload.
    if (record.data() < payload.data() || record.data() + record.size() > payload.data() + size)
      __builtin_trap();
    windowshell::DecodeCallRecord(record);
  }
  return 0;
}
