/*
 * Holds the selected harmonic orders of a distortion recording, two thresholds per order and their
 * unit factors, and moves them between storage, dialog, parameter files and printout. The
 * component reaches its values through the data manager it creates, and the transfer methods work
 * on that one storage; without it they skip their own part. Export and Import carry selection,
 * thresholds and factors in a section named after the parent, while the ASCII pair carries only
 * the selected orders and their thresholds. Arrays count orders from 0, but the ASCII text and the
 * printout count them from 1.
 */
#include "KorQDev/rec/DistHarmonic.h"

#include "KorQDev/KorQDev.h"
#include "KorQDev/rec/KorDistortionRecording.h"
#include "rec/DistortionKinds.h"
#include "rec/RecordingText.h"
#include "rec/ThresholdText.h"

#include "Tamro32/dlg/DataExchange.h"
#include "Tamro32/ini/IniValues.h"

#include <algorithm>
#include <utility>

using namespace kordev;

namespace {

constexpr const char* kParamSection = "EventRecording";

std::string OrderKey(const char* name, int index, int threshold)
{
    // The order index goes in zero-based, the threshold counted from 1: index 4 and threshold 1
    // give "HarmonicValue4_1" for the fifth order.
    return name + std::to_string(index) + "_" + std::to_string(threshold);
}

} // namespace

// --- storage and data manager ---

OrderPairs KorDistHarmonicValues::Ones()
{
    OrderPairs ones;
    for (auto& pair : ones)
        pair = {1.0, 1.0};
    return ones;
}

void KorCfgDistHarmonicDataStorage::CopyFrom(const TvCfgDataStorage* from)
{
    // Only the values part is assigned; the rest of the storage object stays as it is. The cast is
    // unchecked, so `from` must be a storage of this same type.
    static_cast<KorDistHarmonicValues&>(*this) = *static_cast<const KorCfgDistHarmonicDataStorage*>(from);
}

std::unique_ptr<TvCfgDataStorage> KorCfgDistHarmonicDataStorage::MakeEmpty() const
{
    return std::make_unique<KorCfgDistHarmonicDataStorage>();
}

void KorCfgDistHarmonicDataStorage::SetVoltageDefaults()
{
    struct Limit {
        int order;
        double limit;
    };
    static constexpr Limit kLimits[] = {
        {2, 2},    {3, 5},    {4, 1},    {5, 6},    {6, 0.5},  {7, 5},    {8, 0.5},  {9, 1.5},
        {10, 0.5}, {11, 3.5}, {12, 0.5}, {13, 3},   {14, 0.5}, {15, 0.5}, {16, 0.5}, {17, 2},
        {18, 0.5}, {19, 1.5}, {20, 0.5}, {21, 0.5}, {22, 0.5}, {23, 1.5}, {24, 0.5}, {25, 1.5},
    };
    // No order is selected by default; the limits are there for when one is switched on. Orders
    // missing from the table, such as the first, keep thresholds of 0.
    HarmonicSelection.fill(0);
    HarmonicValue = {};
    // The second threshold is twice the first: order 5 puts 6 and 12 at index 4.
    for (const Limit& l : kLimits)
        HarmonicValue[l.order - 1] = {l.limit, 2 * l.limit};
}

KorCfgDistHarmonic::KorCfgDistHarmonic(TvCfgComp* owner) : TvCfgDataMgr(18815, "KorCfgDistHarmonic", owner) {}

std::unique_ptr<XCfgDlg> KorCfgDistHarmonic::MakeDialog(int modal)
{
    return std::make_unique<DistHarmonicDlg>(modal, this);
}

std::unique_ptr<TvCfgDataStorage> KorCfgDistHarmonic::MakeCfgDataStorage()
{
    auto storage = std::make_unique<KorCfgDistHarmonicDataStorage>();
    // The parent is recognised by its display name at this moment, so it must carry that name
    // before the storage is made; otherwise the values stay as constructed.
    if (HasDisplayName(GetOwner()->GetParent(), 18833))
        storage->SetVoltageDefaults();
    return storage;
}

// Unit factors take no part in the exchange, so saving the dialog leaves them as stored. Without
// storage the fields are not touched.
void KorCfgDistHarmonic::ExchangeDialogData(bool save, DistHarmonicPageFields& f)
{
    auto* s = Values();
    if (!s)
        return;
    if (!save) {
        f.selection = s->HarmonicSelection;
        f.values = s->HarmonicValue;
        return;
    }
    s->HarmonicSelection = f.selection;
    s->HarmonicValue = f.values;
}

DistHarmonicDlg::DistHarmonicDlg(int modal, KorCfgDistHarmonic* owner) : TvCfgDlg(3024, modal, owner, nullptr)
{
    EnsureStarted(); // the template is ours
}

void DistHarmonicDlg::DoDataExchange(tamro::DataExchange& dx)
{
    TvCfgDlg::DoDataExchange(dx);
    // The unchecked cast rests on the constructor, which accepts only a KorCfgDistHarmonic as
    // owner.
    static_cast<KorCfgDistHarmonic*>(GetOwner())->ExchangeDialogData(dx.IsSaving(), m_fields);
}

// --- component ---

DistHarmonic::DistHarmonic(XCfgManager* manager) : TvCfgComp(manager)
{
    SetName("DistHarmonic");
}

std::unique_ptr<TvCfgDataMgr> DistHarmonic::MakeCfgData()
{
    return std::make_unique<KorCfgDistHarmonic>(this);
}

// Falls back to one shared, default-constructed object, so readers need no null check. Code that
// writes, or must know whether there is a storage, uses Storage() instead.
const KorDistHarmonicValues& DistHarmonic::Values() const
{
    static const KorDistHarmonicValues constructed;
    auto* data = dynamic_cast<KorCfgDistHarmonic*>(m_pCfgData.get());
    return data && data->Values() ? *data->Values() : constructed;
}

KorCfgDistHarmonicDataStorage* DistHarmonic::Storage()
{
    auto* data = dynamic_cast<KorCfgDistHarmonic*>(m_pCfgData.get());
    return data ? data->Values() : nullptr;
}

// The suffix of the parent keeps recordings with different suffixes apart in one file; without
// such a parent the bare name is the section.
std::string DistHarmonic::Section() const
{
    auto* parent = dynamic_cast<const KorDistortionRecording*>(GetParent());
    return "KorDistortionRecording" + (parent ? parent->GetSectionSuffix() : std::string());
}

int DistHarmonic::IsHarmonicSelected(int index) const
{
    // The index is the order minus 1; one outside the array counts as not selected.
    return index >= 0 && index < kDistOrders ? Values().HarmonicSelection[index] : 0;
}

int DistHarmonic::Export(const std::string& path)
{
    if (const auto* s = Storage()) {
        const char* p = path.c_str();
        const std::string section = Section();
        const char* sec = section.c_str();
        bool ok = tamro::ExportValue(p, sec, "HarmonicSelection", s->HarmonicSelection.data(), kDistOrders);
        const std::pair<const char*, const OrderPairs*> arrays[] = {{"HarmonicValue", &s->HarmonicValue},
                                                                    {"HarmonicUnitFactor", &s->HarmonicUnitFactor}};
        // The first failed write ends all three loops through ok; 0 is then returned and the base
        // class export is left out.
        for (int i = 0; ok && i < kDistOrders; ++i)
            for (const auto& [name, pairs] : arrays)
                for (int t = 0; ok && t < 2; ++t)
                    ok = tamro::ExportValue(p, sec, OrderKey(name, i, t + 1).c_str(), (*pairs)[i][t]) != 0;
        if (!ok)
            return 0;
    }
    return TvCfgComp::Export(path);
}

void DistHarmonic::Import(const std::string& path)
{
    if (auto* s = Storage()) {
        const char* p = path.c_str();
        const std::string section = Section();
        const char* sec = section.c_str();
        tamro::import(p, sec, "HarmonicSelection", s->HarmonicSelection.data(), kDistOrders, 0);
        for (int i = 0; i < kDistOrders; ++i)
            for (int t = 0; t < 2; ++t) {
                // A missing threshold becomes 0; it does not keep the default set when the storage
                // was made.
                tamro::import(p, sec, OrderKey("HarmonicValue", i, t + 1).c_str(), s->HarmonicValue[i][t], 0.0);
                double factor = 0.0;
                tamro::import(p, sec, OrderKey("HarmonicUnitFactor", i, t + 1).c_str(), factor, 0.0);
                // A missing or zero factor would divide every shown value by 0.
                s->HarmonicUnitFactor[i][t] = factor == 0.0 ? 1.0 : factor;
            }
    }
    TvCfgComp::Import(path);
}

void DistHarmonic::MakeASCIIParams(const std::string& path, const std::string& key)
{
    const auto* s = Storage();
    if (!s)
        return;
    const char* p = path.c_str();
    std::string orders;
    // Only a selection of exactly 1 counts. Ones at indexes 2 and 4 give "3,5", and their
    // thresholds follow under the key plus "TH3" and "TH5".
    for (int i = 0; i < kDistOrders; ++i)
        if (s->HarmonicSelection[i] == 1)
            orders += (orders.empty() ? "" : ",") + std::to_string(i + 1);
    // With no order selected nothing is written, so entries already in the file remain.
    if (orders.empty())
        return;
    tamro::ExportValue(p, kParamSection, (key + "Set").c_str(), orders);
    for (int i = 0; i < kDistOrders; ++i) {
        if (s->HarmonicSelection[i] != 1)
            continue;
        const auto& v = s->HarmonicValue[i];
        tamro::ExportValue(p, kParamSection, (key + "TH" + std::to_string(i + 1)).c_str(),
                           JoinNonZero(v.data(), 2, nullptr));
    }
}

void DistHarmonic::ReadASCIIParams(const std::string& path, const std::string& key)
{
    auto* s = Storage();
    if (!s)
        return;
    const char* p = path.c_str();
    std::array<int, kDistOrders> items{};
    const int count = tamro::import(p, kParamSection, (key + "Set").c_str(), items.data(), kDistOrders, 0);
    s->HarmonicSelection.fill(0);
    // The list ends at the first 0, which is also what unfilled items hold, and numbers outside 1
    // to kDistOrders are skipped: 3, 5, 0, 7 selects indexes 2 and 4 only.
    for (int i = 0; i < std::min(count, kDistOrders) && items[i] != 0; ++i)
        if (items[i] >= 1 && items[i] <= kDistOrders)
            s->HarmonicSelection[items[i] - 1] = 1;
    for (int i = 0; i < kDistOrders; ++i) {
        // Cleared before the selection test, so an order that is not selected loses its
        // thresholds. The unit factors are not part of this format and keep their values.
        s->HarmonicValue[i] = {0.0, 0.0};
        if (s->HarmonicSelection[i] == 0)
            continue;
        std::string text;
        tamro::import(p, kParamSection, (key + "TH" + std::to_string(i + 1)).c_str(), text, "");
        ReadValues(text, s->HarmonicValue[i].data(), 2, nullptr);
    }
}

void DistHarmonic::AddPrintLines(LinePrinter* printer, const std::string& key)
{
    const auto* s = Storage();
    if (!s || !printer)
        return;
    const std::string unit = key == "HU" ? "%" : "A";
    for (const std::string& line : OrderPrintLines(s->HarmonicSelection))
        PrintLine(printer, line);
    UnitPrefixes prefixes;
    for (int i = 0; i < kDistOrders; ++i) {
        if (s->HarmonicSelection[i] != 1)
            continue;
        std::string text = FormatText(LoadString(18913), 64, i + 1);
        const auto& v = s->HarmonicValue[i];
        const auto& f = s->HarmonicUnitFactor[i];
        // Tracks what has been printed, not the threshold number: with thresholds 0 and 12 the
        // text gets no leading comma. An order with two zeros still gets its line, without values.
        bool first = true;
        for (int t = 0; t < 2; ++t) {
            if (v[t] == 0.0)
                continue;
            text += (first ? "" : ",") + prefixes.Text(v[t], f[t]) + unit;
            first = false;
        }
        PrintLine(printer, text);
    }
}
