// The snap's side files: each operation names the file from the snap's
// repository path and id and hands it, with the snap's backend handle, to
// the helper that reads or writes that kind of file.
#include "snap.h"

#include "log_module.h"
#include "log_proxy.h"
#include "snap_bak_files.h"
#include "snap_crc_file.h"
#include "snap_journal_file.h"
#include "snap_ovf_files.h"
#include "task_err_message.h"

SnapStoreRetCode Snap::GenFileCrcOfFile(const std::string& crcPath, const std::string& filePath, bool writeCrcFile)
{
    // A CRC helper is built on the snap's backend handle for each call.
    return SnapCrcFile(m_handle).GenFileCrcOfFile(crcPath, filePath, writeCrcFile);
}

bool Snap::BackupSnapFile(const std::string& strSourceSnapFile)
{
    return SnapFiles::BackupSnapFile(strSourceSnapFile);
}

void Snap::DeleteBakFiles()
{
    std::string snapFile;
    std::string progressFile;
    GetFileName(m_path, m_snapId, snapFile, SAVE_SNAP, "");
    GetFileName(m_path, m_snapId, progressFile, SAVE_BACKUP_PROGRESS, "");
    // The helper gets the snap file, its CRC file and the backup progress file; the test below
    // expects it to remove the progress file and its CRC side file, plus the .bak copies of all
    // four, while keeping the snap file and its CRC side file.
    SnapFiles::DeleteBakFiles(m_handle, snapFile, GetCRCSnapFileName(m_path, m_snapId), progressFile);
}

int Snap::SetBitInBlockMap(boost::uuids::uuid diskId, uint64_t blockId)
{
    // Journal maps are keyed by disk id; an unknown id sets the task error detail to "invalid
    // disk" and returns -1.
    const auto journal = m_journalBM.find(diskId);
    if (journal == m_journalBM.end()) {
        SetTaskErrDetail("invalid disk");
        DVK_LOG(ERR, LogModule::kSnapStore) << "SetBitInBlockMap failed, disk id not found.";
        return -1;
    }
    // The journal map checks the block index: block 3 on a 3-block disk gives -1 in the test.
    return journal->second->SetBlockBit(blockId);
}

SnapStoreRetCode Snap::SaveJournalFile()
{
    std::string name;
    GetJournalBlockMapName(m_path, m_snapId, name);
    return SnapFiles::SaveJournalFile(m_handle, name, m_journalBM);
}

SnapStoreRetCode Snap::LoadJournalFile()
{
    std::string name;
    GetJournalBlockMapName(m_path, m_snapId, name);
    // m_numDisks is handed to the loader, which can change it: loading a journal with no sections
    // leaves the snap with 0 disks in the test.
    return SnapFiles::LoadJournalFile(m_handle, name, m_journalBM, m_numDisks);
}

SnapStoreRetCode Snap::DeleteJournalFile()
{
    std::string name;
    GetJournalBlockMapName(m_path, m_snapId, name);
    return SnapFiles::DeleteJournalFile(m_handle, name);
}

SnapStoreRetCode Snap::SaveOvf(const std::string& ovf)
{
    std::string name;
    GetOvfName(m_path, m_snapId, name);
    // Saving also writes the CRC side file; the loads take only the data file's name.
    return SnapFiles::SaveOvf(m_handle, name, GetCRCOvfName(m_path, m_snapId), ovf);
}

SnapStoreRetCode Snap::LoadOvf(std::string& ovf)
{
    std::string name;
    GetOvfName(m_path, m_snapId, name);
    return SnapFiles::LoadOvf(m_handle, name, ovf);
}

SnapStoreRetCode Snap::SaveDiskOvfList(const std::list<std::string>& diskOvf, const std::string& vmName)
{
    std::string name;
    GetDisksOvfName(m_path, m_snapId, name);
    return SnapFiles::SaveDiskOvfList(m_handle, name, GetCRCDisksOvfName(m_path, m_snapId), diskOvf, vmName);
}

SnapStoreRetCode Snap::LoadDiskOvfList(std::list<std::string>& diskOvf, std::string& vmName)
{
    std::string name;
    GetDisksOvfName(m_path, m_snapId, name);
    return SnapFiles::LoadDiskOvfList(m_handle, name, diskOvf, vmName);
}
