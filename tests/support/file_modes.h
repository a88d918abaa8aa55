#pragma once

// File modes as an ordinary user meets them. Root passes every permission
// check through two capabilities; a test of a read-only or unreadable store
// takes them off its own thread (capabilities are per thread on Linux) for as
// long as it needs the modes to count, and puts them back after. For a user
// who is not root the modes count already and this does nothing.
#include <cstdint>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

class FileModesApply {
public:
  FileModesApply() {
    if (::syscall(SYS_capget, &header_, saved_) != 0)
      return;
    __user_cap_data_struct dropped[2] = {saved_[0], saved_[1]};
    for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
      dropped[cap / 32].effective &= ~(std::uint32_t{1} << (cap % 32));
    active_ = ::syscall(SYS_capset, &header_, dropped) == 0;
  }
  ~FileModesApply() {
    if (active_)
      (void)::syscall(SYS_capset, &header_, saved_);
  }
  FileModesApply(const FileModesApply &) = delete;
  FileModesApply &operator=(const FileModesApply &) = delete;

private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
  bool active_ = false;
};
