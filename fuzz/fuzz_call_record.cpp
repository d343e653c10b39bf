// A binding call's payload as the page sends it: one record, or a batch of them.
#include <cstdint>
#include <optional>
#include <string_view>

#include "windowshell/page_scripts.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view payload(reinterpret_cast<const char*>(data), size);
  windowshell::CallRecordReader reader(payload);
  while (const std::optional<std::string_view> next = reader.Next()) {
    const std::string_view record = *next;
    // Every record lies within the payload.
    if (record.data() < payload.data() || record.data() + record.size() > payload.data() + size)
      __builtin_trap();
    windowshell::DecodeCallRecord(record);
  }
  return 0;
}
