/*
 * Puts one group record under load from several threads and checks that each view of it stays
 * whole. runWithReaders() starts the writers beside readers that repeat a check until the last
 * writer is done, and expects no check to fail. The first test gives each writer its own names and
 * compares the end state with one worked out separately. The second switches between two known
 * contents, so that a mixture of the two can be recognised.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "model/kxgroup.h"
#include "model/kxmuc.h"
#include "model/kxmucprivate.h"

namespace kalvexo {
namespace {

using Names = std::vector<std::string>;
using Files = std::vector<std::shared_ptr<KXMucSharedFile>>;

constexpr int kWriters = 4;
// Four writers with 300 names each make 1200 names in all.
constexpr int kNamesPerWriter = 300;

// The writer's number makes the names distinct between threads, so the end state does not depend
// on how the threads interleave.
std::string nameOf(int writer, int i) { return "w" + std::to_string(writer) + "-" + std::to_string(i); }

// Searches for a neighbouring pair that does not ascend and succeeds when there is none. Equal
// neighbours count as a fault, so {"a", "a"} fails and duplicates are caught along with wrong
// order.
bool strictlyAscending(const Names& names) {
    return std::adjacent_find(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
               return !(a < b);
           }) == names.end();
}

// Runs the writers, and readers until every writer is done; a reader returns false on the first fault.
void runWithReaders(int readers, const std::vector<std::function<void()>>& writers,
                    const std::function<bool()>& read) {
    // Set to the full number before any thread starts. If the writers counted themselves in, a
    // reader could see 0 and stop too early.
    std::atomic<int> writing{static_cast<int>(writers.size())};
    std::atomic<int> faults{0};
    std::vector<std::thread> threads;
    for (int r = 0; r < readers; ++r) {
        threads.emplace_back([&] {
            // At least one pass even when the writers finish first.
            do {
                if (!read()) ++faults;
            } while (writing.load() > 0);
        });
    }
    for (const auto& w : writers) {
        // The task is copied into the thread, while the counters are used by reference; the joins
        // below keep those alive long enough.
        threads.emplace_back([&, w] {
            w();
            --writing;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(faults.load(), 0);
}

TEST(KXMucConcurrencyTest, WritersAndReadersOnOneRecordEndInTheExactState) {
    auto group = std::make_shared<KXGroup>("g");
    KXMucPrivate& p = *group->mucPrivate();

    std::vector<std::function<void()>> writers;
    for (int w = 0; w < kWriters; ++w) {
        // w is captured by value because the closure runs only after the loop has ended and its
        // variable is gone.
        writers.push_back([&p, w] {
            for (int i = 0; i < kNamesPerWriter; ++i) {
                const std::string name = nameOf(w, i);
                p.addMember(name);
                p.addMute({name, static_cast<unsigned long long>(i)});
                // The value lies outside 0 to 299, the range of real ends, so a reader that meets
                // it knows an earlier mute was overwritten.
                p.addMute({name, 999999});  // never replaces
                p.addSharedFile(std::make_shared<KXMucSharedFile>(name, "n", "o", i, 1));
                // The same name twice in one list must be stored once; the readers' strict order
                // check would notice a second entry.
                p.addBans({name, name});
                if (i % 3 == 0) {
                    p.removeMember(name);
                    p.removeBan(name);
                }
                if (i % 5 == 0) p.removeSharedFile(name);
                // The increment reads and then writes, so without the lock two writers could start
                // from the same value and lose one.
                std::lock_guard<std::recursive_mutex> lock(p.getMutex());
                p.mMembersCount += 1;
            }
        });
    }
    auto read = [&] {
        const Names members = group->groupMembers();
        const Names bans = group->groupBans();
        const auto mutes = group->groupMutes();
        const Files files = group->groupSharedFiles();
        // Copies the record while writers are changing it, so copying must hold off the writers as
        // the getters do.
        const KXGroup copy(*group);
        const bool filesSorted = std::is_sorted(files.begin(), files.end(), sharedFileSort);
        bool mutesKept = true;
        for (const auto& m : mutes) mutesKept = mutesKept && m.second != 999999;
        return strictlyAscending(members) && strictlyAscending(bans) && filesSorted && mutesKept &&
               strictlyAscending(copy.groupMembers()) && group->groupMembersCount() >= 0;
    };
    runWithReaders(3, writers, read);

    Names expectedMembers;
    std::vector<std::pair<std::string, long long>> expectedMutes;
    size_t expectedFiles = 0;
    for (int w = 0; w < kWriters; ++w) {
        for (int i = 0; i < kNamesPerWriter; ++i) {
            // The removals leave 200 members for each writer, 800 in all, and 240 files for each,
            // 960 in all. Mutes are never removed, so all 1200 remain.
            if (i % 3 != 0) expectedMembers.push_back(nameOf(w, i));
            expectedMutes.emplace_back(nameOf(w, i), i);
            if (i % 5 != 0) ++expectedFiles;
        }
    }
    // The names were built in number order but are read back in byte order, where "w0-10" comes
    // before "w0-2".
    std::sort(expectedMembers.begin(), expectedMembers.end());
    std::sort(expectedMutes.begin(), expectedMutes.end());
    EXPECT_EQ(group->groupMembers(), expectedMembers);
    // Bans were removed by the same rule as members, so one list serves for both.
    EXPECT_EQ(group->groupBans(), expectedMembers);
    EXPECT_EQ(group->groupMutes(), expectedMutes);
    EXPECT_EQ(group->groupSharedFiles().size(), expectedFiles);
    EXPECT_EQ(group->groupMembersCount(), kWriters * kNamesPerWriter);
}

// Replacements and multi-field writes happen in one hold of the lock: no reader and no copy may
// see a half-replaced collection or a subject from one write with a description from another.
TEST(KXMucConcurrencyTest, ReadersNeverSeeAHalfDoneReplacement) {
    auto group = std::make_shared<KXGroup>("g");
    KXMucPrivate& p = *group->mucPrivate();
    // The two contents share no name and differ in size, 2 against 5 names and 1 against 6 files,
    // so no mixture can pass for either.
    const Names small = {"a", "b"};
    const Names large = {"c", "d", "e", "f", "g"};
    const Files smallFiles = {std::make_shared<KXMucSharedFile>("1", "n", "o", 1, 0)};
    Files largeFiles;
    for (int i = 0; i < 6; ++i)
        largeFiles.push_back(std::make_shared<KXMucSharedFile>("L" + std::to_string(i), "n", "o", i, 0));
    // Readers may run before the first write, so the record has to start with one of the two valid
    // contents and a matching subject and description.
    p.setMembers(small);
    p.setAdmins(small);
    p.setSharedFiles(smallFiles);
    {
        std::lock_guard<std::recursive_mutex> lock(p.getMutex());
        p.mSubject = "s-1";
        p.mDescription = "d-1";
    }

    auto writer = [&] {
        for (int i = 0; i < 3000; ++i) {
            const bool big = i % 2 == 0;
            const Names& names = big ? large : small;
            // One hold covers all five changes. The setters lock again on the same thread, but the
            // record is not released between them.
            std::lock_guard<std::recursive_mutex> lock(p.getMutex());
            p.setMembers(names);
            p.setAdmins(names);
            p.setSharedFiles(big ? largeFiles : smallFiles);
            p.mSubject = "s" + std::to_string(i);
            p.mDescription = "d" + std::to_string(i);
        }
    };
    auto read = [&] {
        const Names members = group->groupMembers();
        // Members and files are fetched by two calls and may come from different writes, so each
        // is only checked by itself here.
        const size_t files = group->groupSharedFiles().size();
        bool ok = (members == small || members == large) &&
                  (files == smallFiles.size() || files == largeFiles.size());
        // A copy is one snapshot: its members, admins and files come from the same write.
        const KXGroup copy(*group);
        const Names copied = copy.groupMembers();
        const size_t copiedFiles = copy.groupSharedFiles().size();
        ok = ok && copied == copy.groupAdmins() &&
             copiedFiles == (copied == large ? largeFiles.size() : smallFiles.size());
        // Without its first letter each text is the number of the write: "s12" and "d12" both give
        // "12", while "s12" beside "d11" would be a mixture.
        ok = ok && copy.groupSubject().substr(1) == copy.groupDescription().substr(1);
        // Holding the record lock gives the same one-step view through the getters.
        std::lock_guard<std::recursive_mutex> lock(p.getMutex());
        return ok && group->groupSubject().substr(1) == group->groupDescription().substr(1) &&
               group->groupMembers() == group->groupAdmins();
    };
    runWithReaders(3, {writer}, read);
}

}  // namespace
}  // namespace kalvexo
