// The common root of the library's objects that are destroyed through a pointer to their
// interface: file-system and transaction contexts, the files they hand out, and the views of the
// database. Its only operation is the virtual destructor, so every interface that derives from it
// keeps the destructor as its first virtual operation.
#pragma once

namespace ugbm {

class CObject {
public:
  virtual ~CObject() {}
};

// Destroys an object through its virtual destructor; null is ignored. Contexts use it as the
// deleter of the files they hand out, and contexts are destroyed with it.
void DestroyObject(CObject* object);

typedef void (*PFNDESTROYOBJECT)(CObject* object);

}  // namespace ugbm
