// The library's one exception object.
//
// The storage engine and the database throw it, without text or code, on failed file operations
// and broken invariants; refusals and expected outcomes are integer results instead. Callers that
// must not fail catch it (and everything else) and turn it into a result.
#pragma once

namespace ugbm {

class CException {};

// Throws the library's exception. Kept out of line so that throwing sites stay small.
[[noreturn]] void Throw();

// Throws the library's exception when the condition does not hold.
inline void Check(bool condition) {
  if (!condition) Throw();
}

}  // namespace ugbm
