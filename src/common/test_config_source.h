// Test helper: answers the configuration reads of this library from a table
// for the lifetime of the object, as the configuration reader would once
// installed. Items missing from the table read as the reader's unknown items.
#ifndef DVK_COMMON_TEST_CONFIG_SOURCE_H
#define DVK_COMMON_TEST_CONFIG_SOURCE_H

#include "config_source.h"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

// All state sits in function-local statics shared by every instance, since the installed readers
// are plain functions with no object to reach.
class FakeConfigSource {
public:
    using Items = std::map<std::pair<std::string, std::string>, std::string>;

    explicit FakeConfigSource(Items items)
    {
        // The table and count are ready before the readers are installed, so the very first read
        // already sees them.
        Set(std::move(items));
        ReadCount() = 0;
        InstallConfigSource(&ReadInt, &ReadString);
    }
    ~FakeConfigSource()
    {
        // Uninstalled first so no new read starts; then the hook is dropped under the lock.
        InstallConfigSource(nullptr, nullptr);
        const std::lock_guard<std::mutex> lock(Mutex());
        OnRead() = nullptr;
    }
    FakeConfigSource(const FakeConfigSource&) = delete;
    FakeConfigSource& operator=(const FakeConfigSource&) = delete;

    static void Set(Items items)
    {
        const std::lock_guard<std::mutex> lock(Mutex());
        Table() = std::move(items);
    }
    // Called on every read, on the reading thread, before it answers.
    static void SetOnRead(std::function<void()> onRead)
    {
        const std::lock_guard<std::mutex> lock(Mutex());
        OnRead() = std::move(onRead);
    }
    static int Reads()
    {
        return ReadCount().load();
    }

private:
    static std::string Lookup(const std::string& section, const std::string& key, bool& found)
    {
        // The hook is copied under the lock but run after it is released, so a hook may call Set
        // or SetOnRead without deadlocking on the same mutex.
        std::function<void()> onRead;
        std::string value;
        {
            const std::lock_guard<std::mutex> lock(Mutex());
            onRead = OnRead();
            const auto it = Table().find({section, key});
            found = it != Table().end();
            if (found) {
                value = it->second;
            }
        }
        // Every read counts, found or not.
        ++ReadCount();
        if (onRead) {
            onRead();
        }
        return value;
    }
    static int ReadInt(const std::string& section, const std::string& key)
    {
        bool found = false;
        const std::string value = Lookup(section, key, found);
        // A missing item reads -1; a present one goes through std::stoi, so "12" gives 12 and a
        // text without leading digits throws.
        return found ? std::stoi(value) : -1;
    }
    static std::string ReadString(const std::string& section, const std::string& key)
    {
        bool found = false;
        return Lookup(section, key, found);
    }
    static std::mutex& Mutex()
    {
        // Function-local statics are built on first use, thread-safely as the language requires.
        static std::mutex mutex;
        return mutex;
    }
    static Items& Table()
    {
        static Items items;
        return items;
    }
    static std::function<void()>& OnRead()
    {
        static std::function<void()> onRead;
        return onRead;
    }
    static std::atomic<int>& ReadCount()
    {
        static std::atomic<int> count{0};
        return count;
    }
};

#endif  // DVK_COMMON_TEST_CONFIG_SOURCE_H
