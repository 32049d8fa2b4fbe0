// Stand-ins until the data-root and volume commands are in the tree; weak, so
// the real bodies replace them as soon as they are linked.
#include "host/commands.h"

namespace host {

__attribute__((weak)) shell::Reply prepare_data_root(const std::string&, bool) {
  return shell::Reply::Error("此功能尚不可用");
}
__attribute__((weak)) shell::Reply disk_space(const std::string&) { return shell::Reply::Error("此功能尚不可用"); }
__attribute__((weak)) shell::Reply print_system(shell::Context&) { return shell::Reply::Error("此功能尚不可用"); }

}  // namespace host
