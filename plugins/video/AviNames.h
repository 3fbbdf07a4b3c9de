#pragma once

// The name of the next AVI recording from the stored output path.

#include <string>

namespace zylar::video {

// path names an existing file: the next free numbered name beside it,
// rest "(n)" extension, n counting on from a "(n)" the name already ends in
// (else from 2) past every existing rest(m)extension with m >= n. Numbers
// that do not fit an int count as no number. path names no file and its
// folder does not exist: empty. Otherwise path itself.
std::string MakeNextAviName(const std::string& path);

}  // namespace zylar::video
