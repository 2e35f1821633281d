/*
 * Keeps throw and delete out of line, so callers need only declarations.
 */
#include "ugbm/exception.h"
#include "ugbm/object.h"

namespace ugbm {

void Throw() { throw CException(); }

void DestroyObject(CObject* object) { delete object; }

}  // namespace ugbm
