/*
 * Runs ChooseHostModule over a table of loader events, module names and libnode flags. Only a
 * before-load event for node.exe, in any letter case, gets a host module: libnode if the flag is
 * set, otherwise the executable. Everything else is left to the loader's default.
 */
#include "native_ext/util/host_binding.h"

#include <gtest/gtest.h>

namespace spanprof {
namespace {

TEST(ChooseHostModule, AnswersOnlyForNodeExeBeforeItLoads) {
  struct Case {
    LoaderEvent event;
    const char* name;
    bool libnode;
    HostModule expected;
  };
  // The near misses node.dll and node.exe2 show that the whole name must match, not just a prefix.
  const Case cases[] = {
      {LoaderEvent::kBeforeLoadLibrary, "node.exe", false, HostModule::kExecutable},
      {LoaderEvent::kBeforeLoadLibrary, "NODE.EXE", false, HostModule::kExecutable},
      {LoaderEvent::kBeforeLoadLibrary, "Node.Exe", true, HostModule::kLibnode},
      {LoaderEvent::kBeforeLoadLibrary, "node.exe", true, HostModule::kLibnode},
      {LoaderEvent::kBeforeLoadLibrary, "node.dll", false, HostModule::kLoaderDefault},
      {LoaderEvent::kBeforeLoadLibrary, "node.exe2", true, HostModule::kLoaderDefault},
      {LoaderEvent::kBeforeLoadLibrary, "kernel32.dll", true, HostModule::kLoaderDefault},
      {LoaderEvent::kBeforeLoadLibrary, nullptr, true, HostModule::kLoaderDefault},
      {LoaderEvent::kOther, "node.exe", true, HostModule::kLoaderDefault},
      {LoaderEvent::kOther, "node.exe", false, HostModule::kLoaderDefault},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseHostModule(c.event, c.name, c.libnode), c.expected)
        << (c.name ? c.name : "(null)");
  }
}

}  // namespace
}  // namespace spanprof
