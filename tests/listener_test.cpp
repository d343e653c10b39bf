// Listening through the platform layer: a failure names the step that failed, the same on every
// system, as the launcher's fatal line prints it.
#include <gtest/gtest.h>

#include "platform/platform.hpp"

TEST(Listener, AFailureNamesTheAddressAndTheStep) {
  // These addresses fail before the system is asked, hence the system code 0 below. 65536 is one
  // above the highest port, and a missing port counts as an invalid one.
  const std::pair<const char*, const char*> refused[] = {
      {"127.0.0.1:x", "listen tcp 127.0.0.1:x: invalid port"},
      {"127.0.0.1:65536", "listen tcp 127.0.0.1:65536: invalid port"},
      {"127.0.0.1", "listen tcp 127.0.0.1: invalid port"},
      {"300.0.0.1:0", "listen tcp 300.0.0.1:0: invalid address"},
  };
  for (const auto& [address, message] : refused) {
    const platform::Result<platform::Listener> listener = platform::ListenTcp(address);
    ASSERT_FALSE(listener) << address;
    EXPECT_EQ(listener.error().Message(), message);
    EXPECT_EQ(listener.error().system.code, 0) << address;
  }

  // Port 0 lets the system choose a free port. The held listener stays open, so listening again on
  // its reported address must fail at bind.
  platform::Result<platform::Listener> held = platform::ListenTcp("127.0.0.1:0");
  ASSERT_TRUE(held) << held.error().Message();
  const std::string address = held->LocalAddress();
  ASSERT_EQ(address.rfind("127.0.0.1:", 0), 0u) << address;
  const platform::Result<platform::Listener> second = platform::ListenTcp(address);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().operation, "listen tcp " + address + ": bind");
  EXPECT_NE(second.error().system.code, 0);
  // The system's wording differs between platforms, so the expected text is built from the error's
  // own system part.
  EXPECT_EQ(second.error().Message(),
            "listen tcp " + address + ": bind: " + second.error().system.Message());
}
