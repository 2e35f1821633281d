// Fresh names in a folder: short runs of lower-case hexadecimal digits taken from a seed that
// derives from the current time, one digit longer on each try until a name is free.
//
// A name is free only at the moment it was checked; a caller that needs certainty creates the
// item and tries again when that fails, as CreateUniqueFolder does. No shared state: any number
// of threads may make names at once, each with its own object.
#pragma once

#include "ugbm/storage/path.h"
#include "ugbm/types.h"

namespace ugbm {

// A working object for one call: the seed's prefixes of lengths 1 to 64 in turn, then a new
// seed and the lengths from 1 again.
class CUniqueName {
public:
  // Names are made in folder (the system's temporary folder when folder is null or empty) and
  // end in "." + extension when extension is not null (a leading dot of it counts once).
  // Throws CException when the folder is not an existing folder.
  // REQUIRES: extension, when given, outlives the object.
  CUniqueName(const char* folder, const char* extension);
  ~CUniqueName();
  CUniqueName(const CUniqueName&) = delete;
  CUniqueName& operator=(const CUniqueName&) = delete;

  // A new seed: the SHA-256 of the system time (UTC) and the milliseconds since start-up.
  void Reseed();
  // The full path of a name that did not exist when it was checked. Throws CException when the
  // path would be longer than 260 bytes.
  CPath Next();

private:
  CPath m_pathFolder;
  const char* m_pszExt;
  char m_szSeed[65];  // 64 lower-case digits
  u32 m_dwCounter;    // length of the next name; above 64 when the seed is used up
};

// *out = a path in folder (null or "" for the temporary folder) not present when checked, with
// the extension when given. 0 done; 1 failed, *out unchanged.
int MakeUniquePath(CPath* out, const char* extension, const char* folder);

// Creates a folder under a fresh name in folder and stores its path in *out. 0 done; 1 failed.
int CreateUniqueFolder(CPath* out, const char* folder);

}  // namespace ugbm
