// Looking at the machine's processes through /proc, for tests that must show
// that no process was left behind.
#pragma once

#include <string>
#include <vector>

namespace vorn::test {

// True while `pid` names a process that has not ended (a zombie has ended).
bool process_running(int pid);

// The running processes whose environment holds `entry` ("NAME=value").
std::vector<int> processes_with_env(const std::string& entry);

}  // namespace vorn::test
