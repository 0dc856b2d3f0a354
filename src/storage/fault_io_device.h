// Test helper: the file-system device with faults on demand, registered for
// a directory so that every store, object and guarded file below it works
// unchanged on real files while a test cuts an operation short at any of its
// storage steps: the n-th open, seek, read, rename, removal, write, sync or
// close of a path fails (a write may first store half its bytes, as a crash
// in its middle would; a failing close still closes the file, as a close
// whose flush fails does; a sync counts only when it has something to force
// and a failing one forces nothing, as a disk that fails the write-out), and
// existence answers can be replaced, for instance by "no answer". Every step
// is also counted, so that a test sees which steps a path went through and
// in what order; the files that the device really forces to disk are noted
// apart.
#ifndef DVK_STORAGE_FAULT_IO_DEVICE_H
#define DVK_STORAGE_FAULT_IO_DEVICE_H

#include "file_system_io.h"
#include "io_device_manager.h"

#include <boost/logic/tribool.hpp>

#include <cerrno>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// The faults of one test, shared by every device made for its directory.
class IOFaults {
public:
    enum Kind { kOpen, kSeek, kRead, kRename, kRemove, kWrite, kSync, kClose };

    // The `nth` (from 1) call of `kind` on a path ending in `suffix` fails;
    // a failing write first stores the first half of its bytes when
    // `truncate` is set.
    void FailNth(Kind kind, std::string suffix, int nth = 1, bool truncate = false)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_rules.push_back(Rule{kind, std::move(suffix), nth, truncate, 0});
    }
    // Answers FileExists of the paths it is given in place of the storage,
    // which answered `stored`.
    void SetFileExists(std::function<boost::logic::tribool(const std::string& path, boost::logic::tribool stored)> answer)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_fileExists = std::move(answer);
    }
    // Runs `action` whenever a rule fires, before the call fails: a test
    // that kills its process there stops it at exactly that step.
    void OnFail(std::function<void()> action)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_onFail = std::move(action);
    }
    // No faults from now on; the counts and the synced paths start again.
    void Clear()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_rules.clear();
        m_calls.clear();
        m_fileExists = nullptr;
        m_onFail = nullptr;
        m_synced.clear();
    }
    // The paths forced to disk so far, in order, one entry per sync: a sync
    // step of a file unchanged since its last sync forces nothing.
    std::vector<std::string> Synced()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_synced;
    }
    void NoteSync(const std::string& path)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_synced.push_back(path);
    }
    // Every step counted so far, with its path, in order: a directory's
    // sync among the steps of the files in it.
    std::vector<std::pair<Kind, std::string>> Steps()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    // The steps counted so far on paths ending in `suffix`, in order.
    std::vector<Kind> Calls(const std::string& suffix)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<Kind> kinds;
        for (const auto& [kind, path] : m_calls) {
            if (EndsWith(path, suffix)) {
                kinds.push_back(kind);
            }
        }
        return kinds;
    }

    // Counts one call of `kind` on `path`; true when it is to fail, with
    // `truncate` telling how.
    bool Fail(Kind kind, const std::string& path, bool& truncate)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.emplace_back(kind, path);
        bool fail = false;
        for (Rule& rule : m_rules) {
            if (rule.kind == kind && EndsWith(path, rule.suffix) && ++rule.calls == rule.nth) {
                fail = true;
                truncate = rule.truncate;
            }
        }
        if (fail && m_onFail) {
            m_onFail();
        }
        return fail;
    }
    boost::logic::tribool FileExists(const std::string& path, boost::logic::tribool stored)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_fileExists ? m_fileExists(path, stored) : stored;
    }

    static bool EndsWith(const std::string& text, const std::string& suffix)
    {
        return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
    }

private:
    struct Rule {
        Kind kind;
        std::string suffix;
        int nth;
        bool truncate;
        int calls;
    };

    std::mutex m_mutex;
    std::vector<Rule> m_rules;
    std::vector<std::pair<Kind, std::string>> m_calls;
    std::function<boost::logic::tribool(const std::string&, boost::logic::tribool)> m_fileExists;
    std::function<void()> m_onFail;
    std::vector<std::string> m_synced;
};

class FaultIODevice : public FileSystemIO {
public:
    FaultIODevice(const IODeviceInfo& info, std::shared_ptr<IOFaults> faults)
        : FileSystemIO(info), m_faults(std::move(faults))
    {
    }

    bool Open(const char* name, const char* mode, DVKFileHandle* handle) override
    {
        m_name = name != nullptr ? name : "";
        bool truncate = false;
        return !m_faults->Fail(IOFaults::kOpen, m_name, truncate) && FileSystemIO::Open(name, mode, handle);
    }
    int Seek(long offset, int origin) override
    {
        bool truncate = false;
        return m_faults->Fail(IOFaults::kSeek, m_name, truncate) ? -1 : FileSystemIO::Seek(offset, origin);
    }
    size_t Read(void* buffer, size_t size, size_t count) override
    {
        bool truncate = false;
        return m_faults->Fail(IOFaults::kRead, m_name, truncate) ? 0 : FileSystemIO::Read(buffer, size, count);
    }
    size_t Write(const void* data, size_t size, size_t count) override
    {
        bool truncate = false;
        if (!m_faults->Fail(IOFaults::kWrite, m_name, truncate)) {
            return FileSystemIO::Write(data, size, count);
        }
        if (truncate) {
            FileSystemIO::Write(data, 1, size * count / 2);
        }
        return 0;
    }
    bool Close(FileCloseStatus status) override
    {
        bool truncate = false;
        const bool fail = m_faults->Fail(IOFaults::kClose, m_name, truncate);
        return FileSystemIO::Close(status) && !fail;
    }
    bool Remove(const char* name) override
    {
        bool truncate = false;
        return !m_faults->Fail(IOFaults::kRemove, name, truncate) && FileSystemIO::Remove(name);
    }
    bool Rename(const char* oldName, const char* newName) override
    {
        bool truncate = false;
        return !m_faults->Fail(IOFaults::kRename, oldName, truncate) && FileSystemIO::Rename(oldName, newName);
    }
    boost::logic::tribool FileExists(const char* name) override
    {
        return m_faults->FileExists(name, FileSystemIO::FileExists(name));
    }
    // As the file-system device answers it: false for a failed test too.
    bool Exists(const char* name) override
    {
        return static_cast<bool>(FaultIODevice::FileExists(name));
    }
    // A sync step of the directory's own path, noted as forced.
    bool SyncDirectory(const char* name) override
    {
        bool truncate = false;
        if (m_faults->Fail(IOFaults::kSync, name, truncate)) {
            return false;
        }
        m_faults->NoteSync(name);
        return FileSystemIO::SyncDirectory(name);
    }

protected:
    // Reached only by a flush with sync of a file changed since its last
    // sync; the failure goes through the device's own handling of it.
    int SyncFile() override
    {
        bool truncate = false;
        if (m_faults->Fail(IOFaults::kSync, m_name, truncate)) {
            errno = EIO;
            return -1;
        }
        m_faults->NoteSync(m_name);
        return FileSystemIO::SyncFile();
    }

private:
    const std::shared_ptr<IOFaults> m_faults;
    std::string m_name;  // the file last opened
};

// Registers, for its lifetime, fault devices for every path below `prefix`.
class FaultStorageUnit {
public:
    FaultStorageUnit(std::string prefix, std::shared_ptr<IOFaults> faults) : m_prefix(std::move(prefix))
    {
        IODeviceInfo unit;
        unit.path_prefix = m_prefix;
        IODeviceManager::GetInstance().RegisterIODevice(unit, [faults](const IODeviceInfo& info, OBJECT_TYPE) {
            return std::make_shared<FaultIODevice>(info, faults);
        });
    }
    ~FaultStorageUnit()
    {
        IODeviceManager::GetInstance().UnregisterIODevice(m_prefix);
    }
    FaultStorageUnit(const FaultStorageUnit&) = delete;
    FaultStorageUnit& operator=(const FaultStorageUnit&) = delete;

private:
    const std::string m_prefix;
};

#endif  // DVK_STORAGE_FAULT_IO_DEVICE_H
