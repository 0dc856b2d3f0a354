// The steps of a container's repair after a defragmentation pass was cut
// short (Container::RecoverDefrag). Which of the container's four objects
// exist tells how far the pass got: before its new metadata was complete,
// the backups go back under the regular names (the old pair returns); after
// it, the backups are dropped (the new pair stays). Either way the container
// ends with a metadata object and a data object of the same pass.
#ifndef DVK_DEDUPE_DEDUPE_CONTAINER_RECOVERY_H
#define DVK_DEDUPE_DEDUPE_CONTAINER_RECOVERY_H

#include "engine_ret_code.h"
#include "storage_object.h"

#include <boost/logic/tribool.hpp>

#include <string>

namespace Dedupe {

// The decision from the four existence answers: at most one of `recover`
// (put the backups back) and `remove` (drop the backups) becomes true; the
// caller passes both false. With all four present, the metadata object
// `mdSO` decides: a complete record means the pass finished its metadata.
// `containerIdStr` names the container in the log.
void RecoverOrRemove(bool mdExist, bool datExist, bool mdBkExist, bool datBkExist, bool& recover, bool& remove,
                     const std::string& containerIdStr, const TXC::SharedStorageObj& mdSO);

// Puts each existing backup back under its regular name (`mdKey`, `datKey`),
// replacing what that name holds; the metadata first. DEDUPE_IO_ERROR when a
// regular object cannot be removed or a backup cannot be renamed: the
// recovery then stops before it touches the data, so that it never pairs a
// restored object with one of the pass.
EngineRetCode RecoverBKFiles(const TXC::SharedStorageObj& mdSO, const TXC::SharedStorageObj& datSO,
                             const TXC::SharedStorageObj& mdSOBk, const TXC::SharedStorageObj& datSOBk,
                             boost::logic::tribool mdBkExist, boost::logic::tribool datBkExist,
                             const std::string& mdKey, const std::string& datKey);

// Removes both backups, the data first; DEDUPE_IO_ERROR when an existence
// answer is missing or an existing backup stays.
EngineRetCode DropBKFiles(const TXC::SharedStorageObj& mdSOBk, const TXC::SharedStorageObj& datSOBk,
                          boost::logic::tribool mdBkExist, boost::logic::tribool datBkExist);

}  // namespace Dedupe

#endif  // DVK_DEDUPE_DEDUPE_CONTAINER_RECOVERY_H
