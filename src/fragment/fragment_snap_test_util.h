// A fragment snap with its protected parts in reach of the tests.
#ifndef DVK_FRAGMENT_FRAGMENT_SNAP_TEST_UTIL_H
#define DVK_FRAGMENT_FRAGMENT_SNAP_TEST_UTIL_H

#include "fragment_snap.h"

#include <boost/uuid/string_generator.hpp>

#include <memory>
#include <string>

class TestFragmentSnap : public CFragmentSnapForVADOZU {
public:
    using FragmentSnap::ComPareCRC;
    using FragmentSnap::GenCrcForFile;
    using FragmentSnap::ReadCRCFromFile;
    using FragmentSnap::ReadMDObject;
    using FragmentSnap::WriteMDObject;

    bool IsOpen() const
    {
        return m_snapIsOpen;
    }
    int32_t Handle() const
    {
        return m_handle;
    }
    boost::timed_mutex& OpenLock()
    {
        return m_openSnapMutex;
    }
    const std::string& SnapFileName() const
    {
        return m_snapFilename;
    }
    // The snap file as the write side keeps it open.
    void SetSnapFile(std::shared_ptr<TXC::GuardedFile> file)
    {
        m_snapGf = std::move(file);
    }
    TXC::GuardedFile* SnapFile() const
    {
        return m_snapGf.get();
    }
};

inline boost::uuids::uuid Uuid(const std::string& text)
{
    return boost::uuids::string_generator()(text);
}

#endif  // DVK_FRAGMENT_FRAGMENT_SNAP_TEST_UTIL_H
