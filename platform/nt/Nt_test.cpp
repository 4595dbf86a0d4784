/*
 * Runs the NT services against a small emulated world and checks IRQLs, virtual times and pool
 * accounting. Each fixture test gets its own world and machine, and virtual time moves when the
 * test runs the world. Kernel assertions are collected in failures_ instead of aborting, so code
 * goes on past a violated rule and a test can check how many rules were broken and in which order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/nt/EventLog.h"
#include "platform/nt/Kernel.h"
#include "platform/nt/Ntddk.h"
#include "platform/world/Poison.h"
#include "platform/world/World.h"

namespace {

using emu::kMillisecond;
using emu::kSecond;

class NtTest : public ::testing::Test {
 protected:
  // The member order matters: world_ must exist before the machine it creates, and failures_
  // before the handler that appends to it. Destruction runs the other way, so the handler is
  // removed while the vector still lives.
  NtTest()
      : machine_(world_.AddMachine({"pc", emu::OsKind::kWin2000, Disk()})),
        scope_(&machine_),
        asserts_([this](const std::string& what) { failures_.push_back(what); }) {}

  static std::filesystem::path Disk() {
    // The process id keeps test processes that run at the same time out of each other's directory.
    return std::filesystem::temp_directory_path() / ("zelv_nt_test_" + std::to_string(::getpid()));
  }
  emu::nt::KernelState& Kernel() { return emu::nt::KernelOf(machine_); }

  emu::World world_;
  emu::Machine& machine_;
  emu::ContextScope scope_;
  std::vector<std::string> failures_;
  emu::nt::ScopedAssertHandler asserts_;
};

// What a DPC saw when it ran. The 0xFF start value is none of the defined levels, so a DPC that
// never ran cannot pass an IRQL check.
struct Probe {
  KIRQL irql = 0xFF;
  int runs = 0;
  emu::Ticks at = 0;
};

VOID ProbeDpc(PKDPC, PVOID context, PVOID, PVOID) {
  auto* p = static_cast<Probe*>(context);
  p->irql = KeGetCurrentIrql();
  p->at = emu::World::Current()->Now();
  ++p->runs;
}

TEST_F(NtTest, DpcsAndTimersRunAtDispatchLevelOnTheVirtualClock) {
  Probe dpcProbe, timerProbe;
  KDPC dpc, timerDpc;
  KTIMER timer;
  KeInitializeDpc(&dpc, ProbeDpc, &dpcProbe);
  EXPECT_TRUE(KeInsertQueueDpc(&dpc, nullptr, nullptr));
  EXPECT_FALSE(KeInsertQueueDpc(&dpc, nullptr, nullptr));  // queued already

  KeInitializeDpc(&timerDpc, ProbeDpc, &timerProbe);
  KeInitializeTimer(&timer);
  LARGE_INTEGER due;
  // Negative means relative, in 100-ns units: 50 * 10000 units are 50 ms.
  due.QuadPart = -50 * 10000;  // 50 ms
  EXPECT_FALSE(KeSetTimerEx(&timer, due, 20, &timerDpc));
  world_.RunFor(100 * kMillisecond);
  EXPECT_EQ(dpcProbe.runs, 1);
  EXPECT_EQ(dpcProbe.irql, DISPATCH_LEVEL);
  EXPECT_EQ(timerProbe.irql, DISPATCH_LEVEL);
  EXPECT_EQ(timerProbe.runs, 3);  // 50, 70, 90 ms
  EXPECT_TRUE(KeCancelTimer(&timer));
  // The first cancel cleared the periodic timer, so the second finds nothing set, and the further
  // second of world time below adds no runs.
  EXPECT_FALSE(KeCancelTimer(&timer));
  world_.RunFor(kSecond);
  EXPECT_EQ(timerProbe.runs, 3);
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
  EXPECT_TRUE(failures_.empty());
}

// Breaks three rules in a row: paged code, a wait with a timeout and paged pool, all at
// DISPATCH_LEVEL. It relies on a handler that returns, as the default one would abort at the
// first.
VOID PagedDpc(PKDPC, PVOID, PVOID, PVOID) {
  PAGED_CODE();
  KEVENT e;
  KeInitializeEvent(&e, NotificationEvent, FALSE);
  LARGE_INTEGER t;
  t.QuadPart = -10000;
  KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, &t);
  ExFreePool(ExAllocatePoolWithTag(PagedPool, 8, PoolTag("Test")));
}

TEST_F(NtTest, PassiveLevelServicesAssertAtDispatchLevel) {
  KDPC dpc;
  KeInitializeDpc(&dpc, PagedDpc, nullptr);
  KeInsertQueueDpc(&dpc, nullptr, nullptr);
  world_.RunUntilIdle();
  // One failure for each broken rule, in the order of the calls in PagedDpc.
  ASSERT_EQ(failures_.size(), 3u);
  EXPECT_NE(failures_[0].find("PagedDpc called at IRQL 2"), std::string::npos);
  EXPECT_NE(failures_[1].find("DISPATCH_LEVEL"), std::string::npos);
  EXPECT_NE(failures_[2].find("paged pool"), std::string::npos);
}

TEST_F(NtTest, SpinLockRaisesIrqlAndRefusesASecondAcquire) {
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  KIRQL old, old2;
  KeAcquireSpinLock(&lock, &old);
  EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
  EXPECT_TRUE(failures_.empty());
  // The handler returns, so the second acquire goes through: old2 becomes DISPATCH_LEVEL and the
  // lock stays 1.
  KeAcquireSpinLock(&lock, &old2);
  ASSERT_EQ(failures_.size(), 1u);
  EXPECT_NE(failures_[0].find("deadlock"), std::string::npos);
  // Undoes the second raise, which started from DISPATCH_LEVEL and so changed nothing. The single
  // release then frees the lock and restores the level saved in old.
  KeLowerIrql(DISPATCH_LEVEL);
  KeReleaseSpinLock(&lock, old);
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

TEST_F(NtTest, PoolKeepsTagsAndInjectsFailures) {
  void* a = ExAllocatePool(NonPagedPool, 16);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(Kernel().OutstandingBlocks(PoolTag("Ddk ")), 1u);
  // One allocation is made already, so number 3 is to fail: b is number 2, c number 3 and d number
  // 4.
  Kernel().FailNthAllocation(2);
  void* b = ExAllocatePoolWithTag(NonPagedPool, 32, PoolTag("Zelv"));
  void* c = ExAllocatePoolWithTag(NonPagedPool, 32, PoolTag("Zelv"));
  void* d = ExAllocatePoolWithTag(NonPagedPool, 32, PoolTag("Zelv"));
  EXPECT_NE(b, nullptr);
  EXPECT_EQ(c, nullptr);
  EXPECT_NE(d, nullptr);
  EXPECT_EQ(Kernel().FailedAllocations(), 1u);
  // 16 for a and 32 each for b and d; the failed c adds nothing.
  EXPECT_EQ(Kernel().OutstandingBytes(), 80u);
  ExFreePoolWithTag(b, PoolTag("Xxxx"));  // wrong tag: refused
  EXPECT_EQ(failures_.size(), 1u);
  // The refused free left b allocated, so it has to be freed again with its own tag.
  ExFreePoolWithTag(b, PoolTag("Zelv"));
  ExFreePool(d);
  ExFreePool(a);
  ExFreePool(a);  // double free
  EXPECT_EQ(failures_.size(), 2u);
  EXPECT_EQ(Kernel().OutstandingBlocks(), 0u);
}

// Freed blocks are kept for the next allocation of their size: a reused
// block reads as a fresh one, its accounting is that of a new block, and
// freeing it twice is still caught.
TEST_F(NtTest, ReusedPoolBlocksReadAsFreshOnes) {
  auto* a = static_cast<unsigned char*>(ExAllocatePoolWithTag(NonPagedPool, 48, PoolTag("Old ")));
  ASSERT_NE(a, nullptr);
  // Overwrites the fill pattern, so that finding 0xA5 later proves the block was filled again on
  // reuse.
  std::memset(a, 0, 48);
  ExFreePool(a);
  auto* b = static_cast<unsigned char*>(ExAllocatePoolWithTag(NonPagedPool, 48, PoolTag("New ")));
  // Equal sizes matter: kept blocks are looked up by exact size, and the last one freed comes out
  // first.
  ASSERT_EQ(b, a);
  for (int i = 0; i < 48; ++i) ASSERT_EQ(b[i], 0xA5) << i;
  EXPECT_EQ(Kernel().OutstandingBlocks(PoolTag("New ")), 1u);
  EXPECT_EQ(Kernel().OutstandingBlocks(PoolTag("Old ")), 0u);
  // An address inside the block, not its start, so this takes the range search in FindBlock; 47 is
  // the last offset that belongs to the block.
  EXPECT_EQ(Kernel().FindBlock(b + 47)->tag, PoolTag("New "));
  ExFreePoolWithTag(b, PoolTag("New "));
  EXPECT_TRUE(failures_.empty());
  // The block is kept and not returned to the heap, but its record is gone from blocks_, which is
  // how the second free is noticed.
  ExFreePool(b);
  ASSERT_EQ(failures_.size(), 1u);
  EXPECT_NE(failures_[0].find("double free"), std::string::npos);
  EXPECT_EQ(Kernel().OutstandingBlocks(), 0u);
}

// A lookaside list hands its kept entries out again as they were left,
// keeps at most its depth, and gives the rest and, when deleted, all it
// holds back to the pool.
TEST_F(NtTest, LookasideListsReuseEntriesUpToTheirDepth) {
  NPAGED_LOOKASIDE_LIST list;
  ExInitializeNPagedLookasideList(&list, nullptr, nullptr, 0, 100, PoolTag("Look"), 0);
  auto* a = static_cast<unsigned char*>(ExAllocateFromNPagedLookasideList(&list));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a[99], 0xA5);  // a new entry is new pool
  a[99] = 7;
  ExFreeToNPagedLookasideList(&list, a);
  EXPECT_EQ(Kernel().OutstandingBlocks(PoolTag("Look")), 1u);  // kept, still pool
  auto* b = static_cast<unsigned char*>(ExAllocateFromNPagedLookasideList(&list));
  EXPECT_EQ(b, a);
  EXPECT_EQ(b[99], 7);
  EXPECT_EQ(list.TotalAllocates, 2u);
  // Two allocations were asked for and only the first had to go to the pool; the second got the
  // kept entry.
  EXPECT_EQ(list.AllocateMisses, 1u);

  std::vector<void*> entries{b};
  // With b already in the vector this makes kLookasideDepth + 3 entries, so freeing them all fills
  // the list and sends 3 back to the pool.
  for (int i = 1; i < kLookasideDepth + 3; ++i) entries.push_back(ExAllocateFromNPagedLookasideList(&list));
  for (void* e : entries) ExFreeToNPagedLookasideList(&list, e);
  EXPECT_EQ(list.ListDepth, kLookasideDepth);
  EXPECT_EQ(list.FreeMisses, 3u);
  EXPECT_EQ(Kernel().OutstandingBlocks(PoolTag("Look")), kLookasideDepth);
  ExDeleteNPagedLookasideList(&list);
  EXPECT_EQ(Kernel().OutstandingBlocks(PoolTag("Look")), 0u);

  // The list holds no entries now, so an allocation needs the pool and shows its failure as null.
  Kernel().FailAllAllocations(true);
  EXPECT_EQ(ExAllocateFromNPagedLookasideList(&list), nullptr);
  Kernel().FailAllAllocations(false);
  EXPECT_TRUE(failures_.empty());
}

#if defined(ZELV_ASAN)
// Needs the address sanitizer. The freed block is kept poisoned instead of going back to the heap,
// so the report reads use-after-poison rather than heap-use-after-free. The volatile pointer stops
// the compiler from dropping the stray write.
TEST(NtPoolDeathTest, AKeptBlockUsedAfterItsFreeIsReported) {
  EXPECT_DEATH(
      {
        auto* p = static_cast<volatile unsigned char*>(ExAllocatePool(NonPagedPool, 64));
        ExFreePool(const_cast<unsigned char*>(p));
        p[10] = 1;
      },
      "use-after-poison");
}
#endif

// The timer and its DPC both live in the pool block. The free must cancel the expiry due at 10 ms,
// or the event would read freed memory while the world runs on for a second.
TEST_F(NtTest, FreeingPoolThatHoldsAPendingTimerAssertsAndCancelsIt) {
  struct Holder {
    KTIMER timer;
    KDPC dpc;
  };
  auto* h = static_cast<Holder*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(Holder), PoolTag("Tmr ")));
  Probe probe;
  KeInitializeDpc(&h->dpc, ProbeDpc, &probe);
  KeInitializeTimer(&h->timer);
  LARGE_INTEGER due;
  due.QuadPart = -10 * 10000;
  KeSetTimer(&h->timer, due, &h->dpc);
  ExFreePool(h);
  ASSERT_EQ(failures_.size(), 1u);
  EXPECT_NE(failures_[0].find("pending timer"), std::string::npos);
  world_.RunFor(kSecond);
  EXPECT_EQ(probe.runs, 0);
}

// Shared by the test and Worker. It lives on the test's stack, so the world must run until the
// work item is done before the test returns. A doneAt of -1 means the wait never ended.
struct WorkState {
  WORK_QUEUE_ITEM item;
  KEVENT go;
  KIRQL irql = 0xFF;
  emu::Ticks doneAt = -1;
};

VOID Worker(PVOID parameter) {
  auto* s = static_cast<WorkState*>(parameter);
  s->irql = KeGetCurrentIrql();
  // The null timeout waits without limit, so only SetGo, run by the timer's DPC, lets the worker
  // continue.
  KeWaitForSingleObject(&s->go, Executive, KernelMode, FALSE, nullptr);
  s->doneAt = emu::World::Current()->Now();
}

VOID SetGo(PKDPC, PVOID context, PVOID, PVOID) { KeSetEvent(static_cast<KEVENT*>(context), 0, FALSE); }

TEST_F(NtTest, WorkItemsRunAtPassiveLevelAndMayWait) {
  WorkState s;
  KeInitializeEvent(&s.go, NotificationEvent, FALSE);
  KTIMER t;
  KDPC d;
  KeInitializeTimer(&t);
  KeInitializeDpc(&d, SetGo, &s.go);
  LARGE_INTEGER due;
  // 3 seconds in 100-ns units. The worker starts at once and waits, so doneAt equals the timer's
  // due time.
  due.QuadPart = -3 * 10000000LL;
  KeSetTimer(&t, due, &d);
  KDPC queue;
  struct Ctx {
    WorkState* s;
  } ctx{&s};
  // Queued from a DPC, as drivers do.
  KeInitializeDpc(
      &queue,
      [](PKDPC, PVOID c, PVOID, PVOID) {
        auto* ws = static_cast<Ctx*>(c)->s;
        ExInitializeWorkItem(&ws->item, Worker, ws);
        ExQueueWorkItem(&ws->item, DelayedWorkQueue);
      },
      &ctx);
  KeInsertQueueDpc(&queue, nullptr, nullptr);
  world_.RunUntilIdle();
  EXPECT_EQ(s.irql, PASSIVE_LEVEL);
  EXPECT_EQ(s.doneAt, 3 * kSecond);
  EXPECT_TRUE(failures_.empty());
}

TEST_F(NtTest, EventLogRendersEntriesWithTheSourcesMessageTable) {
  static const emu::nt::MessageText table[] = {
      {0x40070001, emu::nt::kLangEnglish, "%1: Build %2 (%3@%4) started."},
      {0x40070001, emu::nt::kLangGerman, "%1: Build %2 (%3@%4) gestartet."},
  };
  auto& log = emu::nt::EventLogOf(machine_);
  log.RegisterMessageTable("drv", table);
  log.Write({"drv", 0x40070001, 0, {u"436", u"Jan 1 2001"}, {1, 0, 0, 0}, 0});
  log.Write({"drv", 0xC0000002, 0, {}, {}, 0});
  // %1 is the source name and %2 and %3 are the entry's two strings. No string is left for %4, so
  // it stays in the text as written.
  EXPECT_EQ(log.Format(log.Entries()[0]), "drv: Build 436 (Jan 1 2001@%4) started.");
  EXPECT_EQ(log.Format(log.Entries()[0], emu::nt::kLangGerman), "drv: Build 436 (Jan 1 2001@%4) gestartet.");
  // The table has no text for this code, so the code itself must appear in the output.
  EXPECT_NE(log.Format(log.Entries()[1]).find("0xC0000002"), std::string::npos);
  EXPECT_EQ(log.Entries()[0].DumpWord(0), 1u);
  EXPECT_EQ(log.Count(0x40070001), 1u);
}

TEST(NtStrings, ConversionsCutToTheDestination) {
  UNICODE_STRING u;
  RtlInitUnicodeString(&u, u"VendorSpecific");
  char buffer[7];
  // Length starts at 0 and MaximumLength is 7, so 6 of the 14 characters and the terminator fit;
  // the cut text is still terminated.
  ANSI_STRING a{0, sizeof buffer, buffer};
  EXPECT_EQ(RtlUnicodeStringToAnsiString(&a, &u, FALSE), STATUS_BUFFER_TOO_SMALL);
  EXPECT_STREQ(buffer, "Vendor");
  EXPECT_EQ(a.Length, 6);
}

}  // namespace
