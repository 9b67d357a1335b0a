// Whether the sound output counts as available: only a device that really
// opens does. A device that is listed but refuses to play must leave the
// program silent instead of freezing the window for the chime's length on
// every save.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/sound/sound.h"

namespace {

// The smallest PCM WAV file: mono, 8-bit, two samples.
const std::vector<std::uint8_t> kTinyWav = {
    'R', 'I', 'F', 'F', 38, 0, 0, 0, 'W', 'A', 'V', 'E',             //
    'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0,                     // PCM, 1 channel
    0x40, 0x1F, 0, 0, 0x40, 0x1F, 0, 0, 1, 0, 8, 0,                  // 8000 Hz, 8 bits
    'd', 'a', 't', 'a', 2, 0, 0, 0, 0x80, 0x90,                      //
};

class DeviceOpening : public testing::Test {
 protected:
  void SetUp() override {
    sound::FreeSounds();
    sound::SetOutputAvailableForTests(std::nullopt);
  }
  void TearDown() override {
    sound::FreeSounds();
    sound::SetDeviceOpenerForTests({});
    sound::SetOutputAvailableForTests(false);
  }
};

TEST_F(DeviceOpening, ADeviceThatRefusesGivesNoOutput) {
  int attempts = 0;
  sound::SetDeviceOpenerForTests([&] {
    ++attempts;
    return false;
  });
  EXPECT_FALSE(sound::InitSound());
  EXPECT_EQ(attempts, 1);
  // Nothing was started: no sound can be caught, played or inspected.
  EXPECT_FALSE(sound::CatchSound(0, kTinyWav));
  sound::PlaySound(0, true);
  EXPECT_FALSE(sound::InspectSound(0).has_value());
  // A later attempt asks the device again rather than remembering a half start.
  EXPECT_FALSE(sound::InitSound());
  EXPECT_EQ(attempts, 2);
}

TEST_F(DeviceOpening, ADeviceThatOpensGivesOutput) {
  int attempts = 0;
  sound::SetDeviceOpenerForTests([&] {
    ++attempts;
    return true;
  });
  ASSERT_TRUE(sound::InitSound());
  EXPECT_EQ(attempts, 1);
  ASSERT_TRUE(sound::CatchSound(0, kTinyWav));
  ASSERT_TRUE(sound::InspectSound(0).has_value());
  EXPECT_EQ(sound::InspectSound(0)->samples.size(), 2u);
  // Started once: the device is not opened again.
  EXPECT_TRUE(sound::InitSound());
  EXPECT_EQ(attempts, 1);
}

TEST_F(DeviceOpening, ForcedAvailabilityDoesNotAskTheDevice) {
  int attempts = 0;
  sound::SetDeviceOpenerForTests([&] {
    ++attempts;
    return false;
  });
  sound::SetOutputAvailableForTests(false);
  EXPECT_FALSE(sound::InitSound());
  sound::SetOutputAvailableForTests(true);
  EXPECT_TRUE(sound::InitSound());
  EXPECT_EQ(attempts, 0);
}

}  // namespace
