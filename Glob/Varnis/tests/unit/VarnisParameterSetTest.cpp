/*
 * Checks parameter sets, which map channel and name to a text tagged with its type, and the way
 * they are looked up, copied, compared and merged. A set either owns its map or is a handle onto a
 * map stored elsewhere; a handle can also know its chain, which it asks for earlier sets when a
 * name is missing. Two small chains stand in for a measuring point: one with sets at given
 * seconds, and one that keeps giving the same answer. Many checks read the raw map beside the
 * typed getters, because a getter may find a value in an earlier set and would hide where it is
 * stored.
 */
#include "Varnis/params/VarnisParameterSet.h"

#include "params/TaggedValue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

namespace {

CPQUTCTimeStamp At(uint32_t sec)
{
    return SVarnisTimeStampInMsec(sec, 0).GetUTCTimeStamp();
}

std::string Stored(const CVarnisParameterSet& set, const SChannelID& id, const std::string& name)
{
    const ChannelMap* map = set.GetChannelMap();
    auto c = map->find(id.GetDWORD());
    if (c == map->end())
        return "<none>";
    auto v = c->second.find(name);
    return v == c->second.end() ? "<none>" : v->second;
}

// A measuring point's chain: sets at the given seconds, oldest first.
class Chain : public IVarnisParameterSetChain {
public:
    // The seconds must ascend, since the look-up below is a binary search. The maps are sized once
    // here and never again, because the handles given out point into this vector and a later
    // resize could move its elements.
    explicit Chain(const std::vector<uint32_t>& seconds)
    {
        maps_.resize(seconds.size());
        for (size_t i = 0; i < seconds.size(); ++i)
            times_.push_back(At(seconds[i]));
    }
    CVarnisParameterSet Set(size_t i) { return CVarnisParameterSet(&maps_[i], this, times_[i]); }
    // Gives the newest set not after the time. With sets at 100, 200 and 300, asking for 250 makes
    // "later" point at 300, so n is 2 and the set at index 1, valid from 200, is returned. Asking
    // for 99 gives n = 0 and an invalid set, which is how a look-up learns that nothing earlier
    // exists.
    CVarnisParameterSet GetParameterSet(const CPQUTCTimeStamp& time) override
    {
        ++asked_;
        auto later = std::upper_bound(times_.begin(), times_.end(), time.GetSecondsSince1970(),
                                      [](uint32_t t, const CPQUTCTimeStamp& s) { return t < s.GetSecondsSince1970(); });
        size_t n = size_t(later - times_.begin());
        return n ? Set(n - 1) : CVarnisParameterSet::GetInvalidHandle();
    }
    // Counts the questions, so a test can tell whether a look-up went to the chain at all.
    size_t asked_ = 0;

private:
    // Runs parallel to times_: the map at an index is valid from the time at the same index.
    std::vector<ChannelMap> maps_;
    std::vector<CPQUTCTimeStamp> times_;
};

// A broken chain that answers every question with the same set.
class LoopChain : public IVarnisParameterSetChain {
public:
    CVarnisParameterSet GetParameterSet(const CPQUTCTimeStamp&) override
    {
        ++asked_;
        return CVarnisParameterSet(&map_, this, At(1000));
    }
    ChannelMap map_;
    size_t asked_ = 0;
};

const SChannelID kChannel(CT_Voltage, PH_L1N, MVT_Mean);

} // namespace

TEST(VarnisParameterSet, TaggedTextsAndTheirTypes)
{
    CVarnisParameterSet set = CVarnisParameterSet::CreateParameterSet();
    ASSERT_EQ(set.SetParameter("Count", uint32_t{5}), VARNIS_OK);
    EXPECT_EQ(Stored(set, SChannelID(0ul), "Count"), "<DWORD>5</DWORD>");
    double d = 1.5;
    // A getter of another type refuses the value and leaves the caller's variable alone, so a
    // default put there beforehand survives.
    EXPECT_EQ(set.GetParameter("Count", d), VARNIS_INVALID);
    EXPECT_EQ(d, 1.5);
    uint32_t n = 0;
    EXPECT_EQ(set.GetParameter("Count", n), VARNIS_OK);
    EXPECT_EQ(n, 5u);

    // DWORDs are written as signed numbers: 0xFFFFFFFE becomes -2, and reading turns it back into
    // the same 32 bits.
    set.SetParameter("Big", uint32_t{0xFFFFFFFE});
    EXPECT_EQ(Stored(set, SChannelID(0ul), "Big"), "<DWORD>-2</DWORD>");
    EXPECT_EQ(set.GetParameter("Big", n), VARNIS_OK);
    EXPECT_EQ(n, 0xFFFFFFFEu);

    set.SetParameter(kChannel, "OperatingValue", 230.0);
    EXPECT_EQ(Stored(set, kChannel, "OperatingValue"), "<DOUBLE>230.000000</DOUBLE>");
    // Doubles are stored with six decimals, so 0.0000004 becomes 0.000000 and reads back as 0;
    // smaller fractions are lost.
    set.SetParameter(kChannel, "Tiny", 0.0000004);
    EXPECT_EQ(set.GetParameter(kChannel, "Tiny", d), VARNIS_OK);
    EXPECT_EQ(d, 0.0);
    EXPECT_EQ(set.GetParameter(kChannel, "OperatingValue", n), VARNIS_INVALID);

    std::string s = "kept";
    // An empty string can be set but not read: the getter reports it as invalid, as if it were
    // missing, and s keeps its old text.
    set.SetParameter("Empty", std::string());
    EXPECT_EQ(set.GetParameter("Empty", s), VARNIS_INVALID);
    EXPECT_EQ(s, "kept");
    // Values are not escaped, so reading stops at the first closing tag and "a</STRING>b" comes
    // back as "a".
    set.SetParameter("Cut", std::string("a</STRING>b"));
    EXPECT_EQ(set.GetParameter("Cut", s), VARNIS_OK);
    EXPECT_EQ(s, "a");

    set.SetParameter("Start", At(1078056000));
    EXPECT_EQ(Stored(set, SChannelID(0ul), "Start"), "<TIMESTAMP>29.02.2004 12:00:00.000</TIMESTAMP>");
    CPQUTCTimeStamp t = CPQUTCTimeStamp::MinTS();
    EXPECT_EQ(set.GetParameter("Start", t), VARNIS_OK);
    EXPECT_EQ(t.GetSecondsSince1970(), 1078056000u);
    // 90061 seconds are 86400 + 3600 + 60 + 1, that is one day, one hour, one minute and one
    // second, with the 5 milliseconds as three digits.
    set.SetParameter("Span", CPQMSecTimeSpan(90061, 5));
    EXPECT_EQ(Stored(set, SChannelID(0ul), "Span"), "<TIMESPAN>1 01:01:01.005</TIMESPAN>");
    CPQMSecTimeSpan span;
    EXPECT_EQ(set.GetParameter("Span", span), VARNIS_OK);
    EXPECT_EQ(span, CPQMSecTimeSpan(90061, 5));
    EXPECT_EQ(set.GetParameter("Span", t), VARNIS_INVALID);
    EXPECT_EQ(set.GetParameter("Missing", n), VARNIS_INVALID);
}

// The tagged numbers do not follow the process's locale: a German decimal
// comma would make the files of one installation unreadable on another.
TEST(VarnisParameterSet, NumbersUseTheCLocaleUnderAGermanLocale)
{
    // Copied into a string because a later setlocale call may overwrite the text behind the
    // returned pointer.
    std::string old = std::setlocale(LC_NUMERIC, nullptr);
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
        GTEST_SKIP() << "locale de_DE.UTF-8 is not installed";
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    EXPECT_STREQ(probe, "1,5"); // the locale is really in force

    CVarnisParameterSet set = CVarnisParameterSet::CreateParameterSet();
    set.SetParameter(kChannel, "OperatingValue", 230.0);
    std::string stored = Stored(set, kChannel, "OperatingValue");
    double d = 0;
    EVarnisErrors read = set.GetParameter(kChannel, "OperatingValue", d);
    auto parsed = varnis::ParseTaggedDouble("<DOUBLE>230.5</DOUBLE>");
    // Put back before the results are checked: the ASSERT below returns from the test on failure
    // and would leave the German locale in force for the tests that follow.
    std::setlocale(LC_NUMERIC, old.c_str());

    EXPECT_EQ(stored, "<DOUBLE>230.000000</DOUBLE>");
    EXPECT_EQ(read, VARNIS_OK);
    EXPECT_EQ(d, 230.0);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, 230.5);
}

TEST(VarnisParameterSet, ValidityAndSettingWithoutAMap)
{
    CVarnisParameterSet set = CVarnisParameterSet::CreateParameterSet();
    EXPECT_TRUE(set.IsValid());
    // A new set can be used at once but has no time of validity until one is given.
    EXPECT_TRUE(set.GetTimeOfValidity().IsInvalidTS());
    CVarnisParameterSet invalid = CVarnisParameterSet::GetInvalidHandle();
    EXPECT_FALSE(invalid.IsValid());
    // An invalid set has no map to write to, so setting fails, while reading reports the value as
    // invalid and leaves n at 7.
    EXPECT_EQ(invalid.SetParameter("x", uint32_t{1}), VARNIS_FAILED);
    uint32_t n = 7;
    EXPECT_EQ(invalid.GetParameter("x", n), VARNIS_INVALID);
    EXPECT_EQ(n, 7u);
}

TEST(VarnisParameterSet, LookupGoesBackThroughTheChain)
{
    Chain chain({100, 200, 300});
    chain.Set(0).SetParameter("Name", std::string("first"));
    chain.Set(0).SetParameter("Zone", std::string("Europe/Berlin"));
    chain.Set(1).SetParameter("Name", std::string("second"));
    // The set at 300 is empty. "Name" is found one step back at 200, where it hides the older
    // "first"; "Zone" needs a second step to 100.
    CVarnisParameterSet newest = chain.Set(2);
    std::string s;
    EXPECT_EQ(newest.GetParameter("Name", s), VARNIS_OK);
    EXPECT_EQ(s, "second");
    EXPECT_EQ(newest.GetParameter("Zone", s), VARNIS_OK);
    EXPECT_EQ(s, "Europe/Berlin");
    EXPECT_EQ(chain.Set(0).GetParameter("Missing", s), VARNIS_INVALID);

    // A set without a time of validity does not ask its measuring point.
    CVarnisParameterSet timeless(nullptr, &chain, CPQUTCTimeStamp::InvalidTS());
    timeless = chain.Set(2);
    // Still a handle onto the empty set at 300 with its chain, but without a time there is no
    // point from which to go back. "Zone" is therefore not found, and the counter shows that the
    // chain was not even asked.
    timeless.SetTimeOfValidity(CPQUTCTimeStamp::InvalidTS());
    size_t asked = chain.asked_;
    EXPECT_EQ(timeless.GetParameter("Zone", s), VARNIS_INVALID);
    EXPECT_EQ(chain.asked_, asked);
}

// A million sets, the value only in the oldest: the look-up must not use a
// stack frame per set.
TEST(VarnisParameterSet, LongChainLookupNeedsNoStackPerSet)
{
    const uint32_t count = 1000000;
    std::vector<uint32_t> seconds(count);
    // Ascending seconds without gaps or repeats, from 1000 to 1000999, so that each set is a
    // separate step of the way back.
    for (uint32_t i = 0; i < count; ++i)
        seconds[i] = 1000 + i;
    Chain chain(seconds);
    chain.Set(0).SetParameter(kChannel, "OperatingValue", 400.0);
    double d = 0;
    EXPECT_EQ(chain.Set(count - 1).GetParameter(kChannel, "OperatingValue", d), VARNIS_OK);
    EXPECT_EQ(d, 400.0);
}

TEST(VarnisParameterSet, ChainThatDoesNotGoBackEndsTheLookup)
{
    LoopChain loop;
    // The set is valid from 1000 and the chain answers with a set valid from 1000 again. As that
    // is not earlier, the look-up gives up after one question; without this rule it would go round
    // for ever.
    CVarnisParameterSet set(&loop.map_, &loop, At(1000));
    uint32_t n = 3;
    EXPECT_EQ(set.GetParameter("Missing", n), VARNIS_INVALID);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(loop.asked_, 1u);
}

TEST(VarnisParameterSet, CopiesOfHandlesAndOwners)
{
    Chain chain({100});
    CVarnisParameterSet handle = chain.Set(0);
    CVarnisParameterSet second = handle; // another handle onto the stored set
    // Written through the second handle and found through a fresh one, as both use the chain's
    // map.
    second.SetParameter("A", uint32_t{1});
    EXPECT_EQ(Stored(chain.Set(0), SChannelID(0ul), "A"), "<DWORD>1</DWORD>");

    CVarnisParameterSet owner = CVarnisParameterSet::CreateParameterSet();
    owner.SetParameter("B", uint32_t{2});
    CVarnisParameterSet ownerCopy = owner; // a deep copy
    ownerCopy.SetParameter("B", uint32_t{3});
    EXPECT_EQ(Stored(owner, SChannelID(0ul), "B"), "<DWORD>2</DWORD>");

    // Assigning an owning set to a handle gives the handle an owned copy.
    second = owner;
    // The handle now has its own copy, so C must not appear in the chain's set, while B has come
    // along from the owner.
    second.SetParameter("C", uint32_t{4});
    EXPECT_EQ(Stored(chain.Set(0), SChannelID(0ul), "C"), "<none>");
    EXPECT_EQ(Stored(second, SChannelID(0ul), "B"), "<DWORD>2</DWORD>");

    // Assigning a handle onto an owner's own map keeps the values.
    CVarnisParameterSet onOwner(const_cast<ChannelMap*>(owner.GetChannelMap()), nullptr, At(5));
    // The source points at the very map the target owns, so its contents must be taken over before
    // the old map is released.
    owner = onOwner;
    EXPECT_EQ(Stored(owner, SChannelID(0ul), "B"), "<DWORD>2</DWORD>");

    // Copying from an invalid set makes the target invalid as well, even though it held values.
    owner.CopyContents(CVarnisParameterSet::GetInvalidHandle());
    EXPECT_FALSE(owner.IsValid());
}

TEST(VarnisParameterSet, OnlyChangedValues)
{
    CVarnisParameterSet previous = CVarnisParameterSet::CreateParameterSet();
    CVarnisParameterSet current = CVarnisParameterSet::CreateParameterSet();
    current.SetTimeOfValidity(At(50));
    for (CVarnisParameterSet* s : {&previous, &current}) {
        s->SetParameter("Same", uint32_t{1});
        s->SetParameter(kChannel, "OperatingValue", 230.0);
    }
    // Two equal sets give a valid set with an empty map, not an invalid one, and it carries the
    // time of the current set.
    auto none = CVarnisParameterSet::CreateNewParameterSetWithOnlyChangedValues(previous, current);
    ASSERT_TRUE(none->IsValid());
    EXPECT_TRUE(none->GetChannelMap()->empty());
    EXPECT_EQ(none->GetTimeOfValidity(), At(50));

    // "Gone" exists in the previous set alone. The result lists changed and new values but gives
    // no sign of a removed one.
    previous.SetParameter("Gone", uint32_t{9});
    current.SetParameter(kChannel, "OperatingValue", 400.0);
    current.SetParameter("New", std::string("x"));
    auto changed = CVarnisParameterSet::CreateNewParameterSetWithOnlyChangedValues(previous, current);
    EXPECT_EQ(Stored(*changed, kChannel, "OperatingValue"), "<DOUBLE>400.000000</DOUBLE>");
    EXPECT_EQ(Stored(*changed, SChannelID(0ul), "New"), "<STRING>x</STRING>");
    EXPECT_EQ(Stored(*changed, SChannelID(0ul), "Same"), "<none>");
    EXPECT_EQ(Stored(*changed, SChannelID(0ul), "Gone"), "<none>");

    CVarnisParameterSet invalid = CVarnisParameterSet::GetInvalidHandle();
    // An invalid current set gives an invalid result, whatever the previous one is. An invalid
    // previous set has nothing to compare with, so all values of the current set count as changed,
    // "Same" included.
    EXPECT_FALSE(CVarnisParameterSet::CreateNewParameterSetWithOnlyChangedValues(invalid, invalid)->IsValid());
    EXPECT_FALSE(CVarnisParameterSet::CreateNewParameterSetWithOnlyChangedValues(previous, invalid)->IsValid());
    auto copy = CVarnisParameterSet::CreateNewParameterSetWithOnlyChangedValues(invalid, current);
    EXPECT_EQ(Stored(*copy, SChannelID(0ul), "Same"), "<DWORD>1</DWORD>");
}

TEST(VarnisParameterSet, MergeLetsTheSourceWin)
{
    CVarnisParameterSet target = CVarnisParameterSet::CreateParameterSet();
    CVarnisParameterSet source = CVarnisParameterSet::CreateParameterSet();
    target.SetParameter("A", uint32_t{1});
    target.SetParameter("B", uint32_t{2});
    source.SetParameter("B", uint32_t{3});
    CVarnisParameterSet invalid = CVarnisParameterSet::GetInvalidHandle();
    // Merging an invalid source changes nothing, so B is still 2 before the real merge replaces it
    // with 3 and leaves A alone.
    CVarnisParameterSet::Merge(target, invalid);
    EXPECT_EQ(Stored(target, SChannelID(0ul), "B"), "<DWORD>2</DWORD>");
    CVarnisParameterSet::Merge(target, source);
    EXPECT_EQ(Stored(target, SChannelID(0ul), "A"), "<DWORD>1</DWORD>");
    EXPECT_EQ(Stored(target, SChannelID(0ul), "B"), "<DWORD>3</DWORD>");
}
