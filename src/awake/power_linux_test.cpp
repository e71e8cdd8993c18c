#include <gtest/gtest.h>

#include <map>

#include "awake/awake.h"
#include "testing/testing.h"

namespace olink::awake {
namespace {

// A supply folder as /sys/class/power_supply shows it: its files and their texts.
using Supply = std::map<std::string, std::string>;

struct PowerCase {
  const char* name;
  std::map<std::string, Supply> supplies;
  bool mains;
};

class OnMains : public ::testing::TestWithParam<PowerCase> {};

TEST_P(OnMains, ReadsThePowerFolder) {
  testing::TempDir folder;
  for (const auto& [supply, files] : GetParam().supplies) {
    std::filesystem::create_directories(folder / supply);
    for (const auto& [file, text] : files) testing::write_text(folder / supply / file, text);
  }
  EXPECT_EQ(on_mains(folder.path()), GetParam().mains);
}

INSTANTIATE_TEST_SUITE_P(
    Supplies, OnMains,
    ::testing::Values(
        PowerCase{"Desktop", {}, true},
        PowerCase{"LaptopPluggedIn", {{"AC", {{"type", "Mains\n"}, {"online", "1\n"}}}, {"BAT0", {{"type", "Battery\n"}}}}, true},
        PowerCase{"LaptopOnBattery", {{"AC", {{"type", "Mains\n"}, {"online", "0\n"}}}, {"BAT0", {{"type", "Battery\n"}}}}, false},
        PowerCase{"BatteryAlone", {{"BAT0", {{"type", "Battery\n"}}}}, false},
        PowerCase{"UsbChargerIsNotMains", {{"usb", {{"type", "USB\n"}, {"online", "1\n"}}}, {"BAT1", {{"type", "Battery\n"}}}}, false},
        PowerCase{"SecondAdapterOnline", {{"ACAD", {{"type", "Mains\n"}, {"online", "0\n"}}}, {"ADP1", {{"type", "Mains\n"}, {"online", "1\n"}}}, {"BAT0", {{"type", "Battery\n"}}}}, true},
        PowerCase{"MainsWithoutOnlineFile", {{"AC", {{"type", "Mains\n"}}}, {"BAT0", {{"type", "Battery\n"}}}}, false},
        PowerCase{"MouseBatteryIsNotTheComputers", {{"hid-mouse", {{"type", "Battery\n"}, {"scope", "Device\n"}}}}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OnMainsFolder, AFolderThatCannotBeReadIsNotMains) {
  testing::TempDir folder;
  EXPECT_FALSE(on_mains(folder / "missing"));
}

}  // namespace
}  // namespace olink::awake
