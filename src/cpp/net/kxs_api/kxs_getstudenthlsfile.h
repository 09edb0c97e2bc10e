#pragma once
// Lists the per-student copies of a sliced-course file; the dialog fills its list from the
// reply (kx2::parseStudentHlsVideoList).

#include "net/netbase.h"

#include <string>

class KXS_GetStudentHlsFile : public NetBase {
    Q_OBJECT

public:
    KXS_GetStudentHlsFile() = default;

    // hlsId: the file record's "hls_id".
    bool request(int hlsId, std::string *reply);
};
