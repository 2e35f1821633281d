// The file view's comment and user data.

#include <string.h>

#include "ugbm/database/file_info.h"
#include "ugbm/exception.h"

namespace ugbm {

// The answer leaves out the NUL: "abc" gives 3 but needs a size of 4. A null buffer only asks for
// the length; 0 means no comment or too small a buffer.
u32 CFileInfo::GetComment(char* buffer, u32 size) {
  CheckLive();
  if (m_strComment.empty()) return 0;
  const u32 cchComment = static_cast<u32>(m_strComment.size());
  if (buffer == nullptr) return cchComment;
  if (size < static_cast<u64>(cchComment) + 1) return 0;
  memcpy(buffer, m_strComment.c_str(), static_cast<size_t>(cchComment) + 1);
  return cchComment;
}

int CFileInfo::SetComment(const char* text) {
  CheckLive();
  if (!m_bWritable) return DBR_FAILED;
  // The NUL must fit too: with m_cbComment 16 the longest text is 15 bytes. A null text clears the
  // comment.
  if (text != nullptr && strlen(text) >= m_pDB->m_cbComment) return DBR_FAILED;
  m_strComment = text != nullptr ? text : "";
  m_bDirty = 1;
  Propagate([text](CFileInfo& master) { master.SetComment(text); });
  return DBR_OK;
}

int CFileInfo::GetUserData(u8* buffer, u32 size) {
  CheckLive();
  const u32 cbData = m_pDB->m_cbFileUserData;
  if (cbData == 0 || size < cbData || buffer == nullptr) return DBR_FAILED;
  memcpy(buffer, m_pbRecord + m_offUserData, cbData);
  return DBR_OK;
}

int CFileInfo::SetUserData(const u8* data) {
  CheckLive();
  const u32 cbData = m_pDB->m_cbFileUserData;
  if (cbData == 0 || !m_bWritable) return DBR_FAILED;
  if (data == nullptr) return DBR_INVALIDARG;
  // Written straight into the locked record and, unlike a comment, not carried to the same-hash
  // group.
  memcpy(m_pbRecord + m_offUserData, data, cbData);
  m_bDirty = 1;
  return DBR_OK;
}

}  // namespace ugbm
