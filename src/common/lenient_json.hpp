// How the system reads JSON that other programs wrote (a settings file, the browser's messages):
// nested as deep as they like, and with text that is not valid UTF-8 kept as it is.
#pragma once

#include <boost/json/parse_options.hpp>

inline boost::json::parse_options LenientJsonOptions() {
  boost::json::parse_options options;
  options.max_depth = 10000;
  options.allow_invalid_utf8 = true;
  return options;
}
