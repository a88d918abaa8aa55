// Which kind of build this executable is, alone in its file: the release
// tree links a development twin of the application by compiling only this
// file again with NORVANE_DEV_SERVER (see src/CMakeLists.txt).
#include "shell/page_source.h"

namespace shell {

bool dev_server_build() {
#ifdef NORVANE_DEV_SERVER
  return true;
#else
  return false;
#endif
}

} // namespace shell
