// The export tool's progress output.
#pragma once

namespace ugbm {

// The export's progress callback (PFNPROGRESS): prints "*counter/total" and a line feed to
// standard output, counts *counter up, sleeps 5 ms and answers 1, so the export never stops on
// its account.
int ShowProgress(int* counter, int total);

}  // namespace ugbm
