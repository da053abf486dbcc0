#pragma once

// The manual page corvane(6), in roff: the build writes it with `corvane --manpage`, so that its
// options come from the option table and its requests from the --help text, as the `uci` reply
// and --help do.

#include <string>

// The whole page. usage: the --help text after "Usage: <program>", whose paragraphs and request
// list the page carries over.
std::string manPage(const std::string &usage);
