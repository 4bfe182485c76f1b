/*
 * Builds the component on fake services and checks that its byte count starts at zero.
 */
#include <gtest/gtest.h>

#include "client/irc.hpp"
#include "fake_socket.hpp"

TEST(Smoke, CreatesComponent) {
  tavlo::testing::FakeServices services;
  tavlo::iRC irc(services);
  EXPECT_EQ(irc.TotalBytes(), 0u);
}
