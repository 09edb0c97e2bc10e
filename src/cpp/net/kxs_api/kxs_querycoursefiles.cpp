#include "kxs_querycoursefiles.h"

#include "interface/cataloguenames.h"
#include "interface/cataloguerequest.h"

namespace cat = kx::proto::catalogue;

bool KXS_QueryCourseFiles::request(int courseId, std::string *reply)
{
    return kx::catalogue::post(*this, cat::kPathKxsCourseFiles, kx::catalogue::slicedCourseBody(courseId), reply,
                               nullptr, false);
}
