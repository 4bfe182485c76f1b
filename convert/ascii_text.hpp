#pragma once
// ASCII case folding, hex digits, trimming and the first word: public in tavlo/text.hpp,
// since the bundled programs use them too.
#include "tavlo/text.hpp"
