// The registration list as the runner builds it, for tests that are generated from it.
#pragma once

#include <map>
#include <string>

namespace rungame {

// name -> registered argument count (-1: any), from the runner's own registration routines.
std::map<std::string, int> RegisteredBuiltins();

}  // namespace rungame
