// The holder that starts and stops the multimedia kit around the whole run of the tool.
#pragma once

#include "platform/gls/gls.h"

namespace ugbm {

// Exactly one static instance exists, in the executable; it is built before every other static
// object of the program that may need the kit, and destroyed after them.
class CGlsLibrary {
public:
  CGlsLibrary() { glsInitializeLibrary(); }
  ~CGlsLibrary() { glsCloseLibrary(); }
  CGlsLibrary(const CGlsLibrary&) = delete;
  CGlsLibrary& operator=(const CGlsLibrary&) = delete;
};

}  // namespace ugbm
