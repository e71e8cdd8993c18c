#pragma once
// The usage texts: the whole program's and each command's.

#include <string>
#include <string_view>

#include "app/commands.h"
#include "app/flags.h"

namespace olink::app {

// help [command]: the program's usage, or the named command's; an unknown name fails
// as an unknown command does.
core::Status help_command(const Args& args, Io io);
// version: "orvane-link <Version>".
core::Status version_command(const Args& args, Io io);

// The pair command's one flag, -server, holding its default.
std::vector<TextFlag> pair_flags();

// "usage: orvane-link " and the command's synopsis, for a command given words it does not take.
std::string usage_error(std::string_view command);

// `<command> --help` (or -h) asks for the command's usage instead of running it. Not
// for pair, whose own flag parser answers a help request.
bool wants_usage(std::string_view command, const Args& args);

}  // namespace olink::app
