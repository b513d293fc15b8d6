// The program entry: the command line, and the fixed history run from its
// two prompts to closing the stick.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "demo.h"
#include "demo_internal.h"
#include "libant.h"
#include "platform.h"

using namespace internal;

namespace {

constexpr int EXIT_STICK_NOT_OPENED = 2;

// Text that does not begin with a number gives 0, which is also the default device number.
UCHAR argumentByte(const char* text) { return static_cast<UCHAR>(std::strtol(text, nullptr, 10)); }

// This text is a printf format whose single %s takes the library's name in answeredRequest, so a
// percent sign added to it has to be written twice.
const char* const helpText =
    "Usage: ringlink [DEVICE CHANNEL_TYPE]\n"
    "  or:  ringlink --help | --version\n"
    "Downloads the stored heart-rate history of the ring through an ANT USB stick\n"
    "into history.csv in the current folder.\n"
    "\n"
    "  DEVICE        the stick's device number (default 0), taken only when both\n"
    "                arguments are given\n"
    "  CHANNEL_TYPE  read, without effect\n"
    "  --help        print this help and exit\n"
    "  --version     print the version and exit\n"
    "\n"
    "The run asks for Enter twice (take the finger out of the ring and let it fall\n"
    "asleep; put the ring on), wakes the ring, downloads its history and waits for\n"
    "one more key. The stick's ANT library is loaded at run time by its file name,\n"
    "%s.\n"
    "\n"
    "Exit status: 0 at the end of the run, also when the transfer failed or the ANT\n"
    "library cannot be loaded; 1 when the stick refuses a configuration step; 2 when\n"
    "the stick cannot be opened.\n";

// "--help" or "--version" as the only argument: prints the answer, true.
bool answeredRequest(int argc, char* argv[]) {
  // argc counts the program's own name, so 2 means exactly one argument.
  if (argc != 2) return false;
  if (std::strcmp(argv[1], "--help") == 0) {
    std::printf(helpText, platform::antLibraryName);
    return true;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("ringlink %s\n", RINGLINK_VERSION);
    return true;
  }
  return false;
}

}  // namespace

int ringlinkMain(int argc, char* argv[]) {
  if (answeredRequest(argc, argv)) return 0;
  UCHAR ucDeviceNumber = 0;
  UCHAR ucChannelType = 1;
  // With one argument alone both defaults stay: "ringlink 3" still runs with device 0.
  if (argc > 2) {
    ucDeviceNumber = argumentByte(argv[1]);
    ucChannelType = argumentByte(argv[2]);
  }
  (void)ucChannelType;  // read from the command line, no effect on the run

  // This return and the next one come before a stick is open, hence without ANT_Close.
  if (!ANT_Load()) {
    printLine("Failed to load ANT Library");
    for (const std::string& reason : ANT_LoadFailureReason("ringlink"))
      std::fprintf(stderr, "ringlink: %s\n", reason.c_str());
    return 0;
  }
  const BOOL bStatus = ANT_Init(ucDeviceNumber, 57600);
  if (!bStatus) {
    std::fprintf(stderr, "ringlink: ANT stick %u could not be opened (bStatus is FALSE)\n", ucDeviceNumber);
    return EXIT_STICK_NOT_OPENED;
  }
  // The callbacks are registered once ANT_Init has succeeded and before runHistorySequence, so the
  // run finds its handlers in place.
  registerCallbacks();

  printLine("\nRemove the finger from the ring and wait it goes in sleep, then press enter");
  waitForKey();
  printLine("Now insert the ring and press enter within 15 seconds");
  waitForKey();

  runHistorySequence();
  // An empty historyFileKept means there is nothing to report; a text in it goes to stderr and
  // leaves the exit status at 0.
  if (!historyFileKept.empty()) std::fprintf(stderr, "ringlink: %s\n", historyFileKept.c_str());

  // The stick stays open until this third key press.
  waitForKey();
  ANT_Close();
  return 0;
}
