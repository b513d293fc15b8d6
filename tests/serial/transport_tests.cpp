// Finding sticks among the serial devices and opening them, on a stand-in
// device tree with pseudo-terminals as devices.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "device_tree.h"
#include "pty.h"
#include "support/process.h"
#include "transport.h"

using antserial::DeviceRoots;
using antserial::StickDevice;
using testing::HasSubstr;

namespace {

DeviceRoots rootsOf(const DeviceTree& tree) { return {tree.sysfs(), tree.dev()}; }

std::vector<std::string> names(const std::vector<StickDevice>& sticks) {
  std::vector<std::string> all;
  for (const StickDevice& stick : sticks) all.push_back(stick.name);
  return all;
}

class TransportTest : public testing::Test {
 protected:
  testsupport::TempDir dir;
  DeviceTree tree{dir.path()};
};

TEST_F(TransportTest, FindsTheSticksByVendorIdInTheOrderOfTheirNames) {
  tree.addPlatformSerial("ttyS0");
  tree.addUsbSerial("ttyUSB10", "0fcf", "1009", "/dev/null");
  tree.addUsbSerial("ttyUSB0", "10c4", "ea60", "/dev/null");  // another maker's USB serial bridge
  tree.addUsbSerial("ttyUSB2", "0fcf", "1008", "/dev/null");
  tree.addUsbAcm("ttyACM0", "0fcf", "1004", "/dev/null");
  const std::vector<StickDevice> sticks = antserial::findSticks(rootsOf(tree));
  EXPECT_EQ(names(sticks), (std::vector<std::string>{"ttyACM0", "ttyUSB2", "ttyUSB10"}));
  ASSERT_EQ(sticks.size(), 3u);
  EXPECT_EQ(sticks[1].path, tree.dev() + "/ttyUSB2");
  EXPECT_EQ(sticks[0].productId, 0x1004);
  EXPECT_EQ(sticks[1].productId, 0x1008);
  EXPECT_EQ(sticks[2].productId, 0x1009);
  EXPECT_EQ(antserial::usbAttribute(sticks[1], "product"), "Stick 3");
}

TEST_F(TransportTest, NoStickWhereNoUsbDeviceHasTheVendorId) {
  tree.addPlatformSerial("ttyS0");
  tree.addUsbSerial("ttyUSB0", "10c4", "ea60", "/dev/null");
  EXPECT_TRUE(antserial::findSticks(rootsOf(tree)).empty());
  EXPECT_TRUE(antserial::findSticks({dir.file("nowhere"), tree.dev()}).empty());
}

TEST_F(TransportTest, SearchedPlacesNameTheTtyFolderAndTheVendorId) {
  EXPECT_EQ(antserial::searchedPlaces(rootsOf(tree)),
            "the serial devices in " + tree.sysfs() + "/class/tty for a USB device with vendor id 0fcf");
}

TEST_F(TransportTest, OpensRawAtTheBaudRate) {
  Pty pty;
  const StickDevice stick{"ttyUSB0", pty.devicePath(), "", 0x1008};
  std::string error;
  const int fd = antserial::openStick(stick, 57600, error);
  ASSERT_GE(fd, 0) << error;
  termios settings{};
  ASSERT_EQ(tcgetattr(fd, &settings), 0);
  EXPECT_EQ(cfgetospeed(&settings), speed_t{B57600});
  EXPECT_EQ(cfgetispeed(&settings), speed_t{B57600});
  EXPECT_EQ(settings.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(settings.c_oflag & OPOST, 0u);
  EXPECT_EQ(settings.c_cflag & CSIZE, tcflag_t{CS8});
  EXPECT_EQ(settings.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  close(fd);
}

struct OpenFailure {
  const char* name;
  unsigned baud;
  bool asRegularFile;
  const char* message;
};

std::ostream& operator<<(std::ostream& out, const OpenFailure& c) { return out << c.name; }

class OpenFailureTest : public TransportTest, public testing::WithParamInterface<OpenFailure> {};

TEST_P(OpenFailureTest, SaysWhy) {
  const std::string file = dir.file("device");
  if (GetParam().asRegularFile) std::ofstream(file) << "not a tty";
  const StickDevice stick{"ttyUSB0", file, "", 0};
  std::string error;
  EXPECT_EQ(antserial::openStick(stick, GetParam().baud, error), -1);
  std::string expected = GetParam().message;
  EXPECT_EQ(error, expected.replace(expected.find('@'), 1, file));
}

// The '@' in each message stands for the device file.
const OpenFailure OPEN_FAILURES[] = {
    {"missing_device", 57600, false, "cannot open @ (ttyUSB0): No such file or directory"},
    {"not_a_serial_line", 57600, true,
     "cannot set up @ (ttyUSB0) as a raw serial line: Inappropriate ioctl for device"},
};

INSTANTIATE_TEST_SUITE_P(Devices, OpenFailureTest, testing::ValuesIn(OPEN_FAILURES),
                         [](const testing::TestParamInfo<OpenFailure>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(TransportTest, BaudRateThatNoSerialLineTakesIsRefused) {
  Pty pty;
  std::string error;
  EXPECT_EQ(antserial::openStick({"ttyUSB0", pty.devicePath(), "", 0}, 50000, error), -1);
  EXPECT_EQ(error, "baud rate 50000 is not one the serial devices take");
}

TEST_F(TransportTest, DeviceThatAnotherProgramHoldsIsBusy) {
  Pty pty;
  const int other = open(pty.devicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  std::string error;
  EXPECT_EQ(antserial::openStick({"ttyUSB0", pty.devicePath(), "", 0}, 57600, error), -1);
  EXPECT_EQ(error,
            pty.devicePath() +
                " (ttyUSB0) is busy, another program is using it; end that program (another ringlink, a "
                "terminal or modem program) or choose another stick");
  close(other);
}

struct RateCase {
  USHORT productId;
  unsigned asked;
  unsigned rate;
};

// The stick behind the CP210x bridge talks at 115200 baud whatever the caller asks.
TEST(BaudRateTest, FollowsTheProductId) {
  const RateCase cases[] = {{0x1004, 57600, 115200}, {0x1004, 4800, 115200},   {0x1008, 57600, 57600},
                            {0x1009, 57600, 57600},  {0x1009, 115200, 115200}, {0x0000, 57600, 57600}};
  for (const RateCase& c : cases)
    EXPECT_EQ(antserial::baudRateFor(c.productId, c.asked), c.rate) << std::hex << c.productId;
}

int refuseWithoutPermission(const char*, int) {
  errno = EACCES;
  return -1;
}

// As root every mode lets the open through, so the refusal comes from a stand-in for open(2).
TEST_F(TransportTest, DeviceWithoutPermissionNamesTheUdevRuleAndHowToInstallIt) {
  Pty pty;
  const antserial::DeviceOpener original = antserial::openDevice;
  antserial::openDevice = refuseWithoutPermission;
  std::string error;
  EXPECT_EQ(antserial::openStick({"ttyUSB0", pty.devicePath(), "", 0x1008}, 57600, error), -1);
  antserial::openDevice = original;
  EXPECT_EQ(
      error,
      "no permission to open " + pty.devicePath() +
          " (ttyUSB0): Permission denied; the udev rule 70-ant-usb-stick.rules gives ANT sticks to group "
          "plugdev and to the user at the machine: the package installs it in /usr/lib/udev/rules.d/; "
          "from a build, copy it from beside this library or from the source's serial folder: sudo cp "
          "70-ant-usb-stick.rules /etc/udev/rules.d/ && sudo udevadm control --reload-rules, then plug "
          "the stick in again; logged in over ssh or elsewhere without a seat at the machine, join the "
          "group: sudo usermod -aG plugdev $USER, and log in again");
}

TEST_F(TransportTest, UsbDeviceFileWithoutPermissionNamesTheUdevRule) {
  const antserial::DeviceOpener original = antserial::openDevice;
  antserial::openDevice = refuseWithoutPermission;
  std::string error;
  EXPECT_EQ(antserial::openUsbDevice(
                {"usb:1-2", "/dev/bus/usb/001/003", "", 0x1008, antserial::Transport::Usb}, error),
            -1);
  antserial::openDevice = original;
  EXPECT_EQ(
      error,
      "no permission to open /dev/bus/usb/001/003 (usb:1-2): Permission denied; the udev rule "
      "70-ant-usb-stick.rules gives ANT sticks to group plugdev and to the user at the machine: the package "
      "installs it in /usr/lib/udev/rules.d/; from a build, copy it from beside this library or from the "
      "source's serial folder: sudo cp 70-ant-usb-stick.rules /etc/udev/rules.d/ && sudo udevadm control "
      "--reload-rules, then plug the stick in again; logged in over ssh or elsewhere without a seat at the "
      "machine, join the group: sudo usermod -aG plugdev $USER, and log in again");
}

TEST_F(TransportTest, StickIsNamedByItsDeviceFileALinkToItItsNameOrItsSerialNumber) {
  Pty first;
  Pty second;
  tree.addUsbSerial("ttyUSB0", "0fcf", "1008", first.devicePath());
  tree.addUsbSerial("ttyUSB1", "0fcf", "1009", second.devicePath());
  std::filesystem::create_symlink(second.devicePath(), dir.file("usb-ANT_stick_SN2-if00-port0"));
  const std::vector<StickDevice> sticks = antserial::findSticks(rootsOf(tree));
  ASSERT_EQ(sticks.size(), 2u);
  const std::string names[] = {tree.dev() + "/ttyUSB1",
                               second.devicePath(),
                               dir.file("usb-ANT_stick_SN2-if00-port0"),
                               "ttyUSB1",
                               "SN2",
                               "usb:1-2"};
  for (const std::string& name : names) {
    EXPECT_FALSE(antserial::isNamed(sticks[0], name)) << name;
    EXPECT_TRUE(antserial::isNamed(sticks[1], name)) << name;
  }
  for (const std::string& name : {std::string(), std::string("SN"), std::string("ttyUSB"),
                                  dir.file("nothing"), std::string("usb:1-"), std::string("1-2")})
    EXPECT_FALSE(antserial::isNamed(sticks[1], name)) << name;
  EXPECT_EQ(antserial::describeSticks(sticks), "ttyUSB0 (serial SN1), ttyUSB1 (serial SN2)");
}

std::vector<std::string> deviceFiles(const std::vector<StickDevice>& sticks) {
  std::vector<std::string> all;
  for (const StickDevice& stick : sticks) all.push_back(stick.path);
  return all;
}

struct CountCase {
  antserial::TransportChoice choice;
  std::vector<std::string> names;
};

// A stick with a tty counts once, as its tty, unless USB is forced; the
// others follow by bus and port. The 1004 stick has no bulk endpoints of its
// own, so only its tty reaches it.
TEST_F(TransportTest, EachStickCountsOnceTtysFirstThenTheOthersByBusAndPort) {
  tree.addUsbSerial("ttyUSB0", "0fcf", "1008", "/dev/null");  // 1-1
  const UsbDevice second = tree.addUsbDevice("0fcf", "1009", "/dev/null", "2-1");
  const UsbDevice hubbed = tree.addUsbDevice("0fcf", "1008", "/dev/null", "1-4.10");
  tree.addUsbDevice("0fcf", "1004", "/dev/null", "1-5");
  tree.addUsbDevice("10c4", "ea60", "/dev/null", "1-6");
  tree.addUsbDevice("0fcf", "1008", "/dev/null", "1-4.2");
  tree.addUsbAcm("ttyACM0", "0fcf", "1004", "/dev/null");  // 1-7
  const CountCase cases[] = {
      {antserial::TransportChoice::Either, {"ttyACM0", "ttyUSB0", "usb:1-4.2", "usb:1-4.10", "usb:2-1"}},
      {antserial::TransportChoice::Tty, {"ttyACM0", "ttyUSB0"}},
      {antserial::TransportChoice::Usb, {"usb:1-1", "usb:1-4.2", "usb:1-4.10", "usb:2-1"}},
  };
  for (const CountCase& c : cases)
    EXPECT_EQ(names(antserial::countSticks(rootsOf(tree), c.choice)), c.names) << static_cast<int>(c.choice);
  const std::vector<StickDevice> usb = antserial::countSticks(rootsOf(tree), antserial::TransportChoice::Usb);
  EXPECT_EQ(deviceFiles(usb),
            (std::vector<std::string>{tree.dev() + "/bus/usb/001/002", tree.dev() + "/bus/usb/001/007",
                                      hubbed.deviceFile, second.deviceFile}));
  EXPECT_EQ(hubbed.deviceFile, tree.dev() + "/bus/usb/001/004");
  EXPECT_EQ(second.deviceFile, tree.dev() + "/bus/usb/002/003");
  EXPECT_EQ(usb[3].productId, 0x1009);
  EXPECT_EQ(antserial::usbAttribute(usb[3], "serial"), "SN2");
  EXPECT_TRUE(antserial::isNamed(usb[3], "usb:2-1"));
  EXPECT_TRUE(antserial::isNamed(usb[3], "SN2"));
  EXPECT_TRUE(antserial::isNamed(usb[3], second.deviceFile));
  EXPECT_FALSE(antserial::isNamed(usb[3], "usb:2-"));
  EXPECT_EQ(antserial::searchedUsbPlaces(rootsOf(tree)),
            "the USB devices in " + tree.sysfs() + "/bus/usb/devices for 0fcf:1008 and 0fcf:1009");
}

struct ChoiceCase {
  const char* value;  // null: not set
  bool valid;
  antserial::TransportChoice choice;
};

TEST(TransportChoiceTest, TtyOrUsbOrEitherWhenNotSet) {
  const ChoiceCase cases[] = {{nullptr, true, antserial::TransportChoice::Either},
                              {"", true, antserial::TransportChoice::Either},
                              {"tty", true, antserial::TransportChoice::Tty},
                              {"usb", true, antserial::TransportChoice::Usb},
                              {"USB", false, antserial::TransportChoice::Either},
                              {"serial", false, antserial::TransportChoice::Either}};
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "not set" : c.value);
    if (c.value == nullptr)
      unsetenv("RINGLINK_SERIAL_TRANSPORT");
    else
      setenv("RINGLINK_SERIAL_TRANSPORT", c.value, 1);
    antserial::TransportChoice choice = antserial::TransportChoice::Tty;
    std::string error;
    EXPECT_EQ(antserial::transportChoiceFromEnvironment(choice, error), c.valid);
    if (c.valid) {
      EXPECT_EQ(choice, c.choice);
    } else {
      EXPECT_EQ(error, "RINGLINK_SERIAL_TRANSPORT=" + std::string(c.value) + " is neither tty nor usb");
    }
  }
  unsetenv("RINGLINK_SERIAL_TRANSPORT");
}

TEST_F(TransportTest, OpenStickLocksOutTheNextOpener) {
  Pty pty;
  std::string error;
  const int first = antserial::openStick({"ttyUSB0", pty.devicePath(), "", 0}, 57600, error);
  ASSERT_GE(first, 0) << error;
  EXPECT_EQ(antserial::openStick({"ttyUSB0", pty.devicePath(), "", 0}, 57600, error), -1);
  EXPECT_THAT(error, HasSubstr("is busy"));
  close(first);
}

}  // namespace
