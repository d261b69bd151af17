#pragma once

// The commands that the command line dispatches to, each given its arguments after the command
// words; each returns the exit status or throws CommandError.

#include "config.hpp"

#include <cstdio>
#include <string>
#include <vector>

namespace ombrix::mc {

// alias.cpp
int aliasSet(Config& cfg, const std::vector<std::string>& args, std::FILE* in);
int aliasRemove(Config& cfg, const std::vector<std::string>& args);
// ls.cpp
int list(Config& cfg, const std::vector<std::string>& args);
// transfer.cpp: cp, and mv when move is set; a list of files is read from `in` ("--list -").
int copy(Config& cfg, const std::vector<std::string>& args, bool move, std::FILE* in);
// ilm.cpp
int ilmAdd(Config& cfg, const std::vector<std::string>& args);
int ilmList(Config& cfg, const std::vector<std::string>& args);

} // namespace ombrix::mc
