/*
 * Parses an XML resource description into a ResourceModule and looks up strings, dialogs, data and
 * bitmaps in it by id. Both Parse overloads end in ParseWith, which runs a ResourceParser over a
 * fresh module; the parser picks a handler by element name, and the handler stores its result in
 * the module's maps. The first failure stops the run, and the caller gets a message and a null
 * module instead of a partly filled one.
 */
#include "platform/res/Resources.h"

#include <pugixml.hpp>

#include <cstdlib>
#include <cstring>

namespace res {

namespace {

// Decimal or 0x-hex id; a few names of the framework's standard ids.
std::optional<long> ParseId(const char* text)
{
    static const struct {
        const char* name;
        long id;
    } known[] = {{"IDOK", 1}, {"IDCANCEL", 2}, {"IDABORT", 3}, {"IDRETRY", 4}, {"IDIGNORE", 5},
                 {"IDYES", 6}, {"IDNO", 7}, {"IDHELP", 9}, {"IDC_STATIC", -1}};
    for (const auto& k : known)
        if (std::strcmp(text, k.name) == 0)
            return k.id;
    // strtol reads no digits from an empty text and would yield 0 without complaint, so a missing
    // id has to be caught here.
    if (!*text)
        return std::nullopt;
    char* end = nullptr;
    // Base 0 takes "0x10" as 16 and, because of the leading zero, "010" as 8.
    long v = std::strtol(text, &end, 0);
    if (*end != '\0')
        return std::nullopt;
    return v;
}

} // namespace

// Holds the module by reference and fills it while walking the XML. Its handlers return false
// after Fail has stored the message, so callers can chain them with || and pass the failure
// straight up.
class ResourceParser {
public:
    ResourceParser(ResourceModule& m, const ResourceBlob* blob) : m_(m), blob_(blob) {}

    bool Run(std::string_view text)
    {
        pugi::xml_document doc;
        auto r = doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
        if (!r)
            return Fail(std::string("XML: ") + r.description() + " at offset " +
                        std::to_string(r.offset));
        auto root = doc.child("resources");
        if (!root)
            return Fail("no <resources> element");
        for (auto node : root.children()) {
            if (node.type() != pugi::node_element)
                continue;
            std::string_view name = node.name();
            bool ok = name == "string"   ? String(node)
                      : name == "dialog" ? Dialog(node)
                      : name == "data"   ? Data(node)
                      : name == "bitmap" ? Bitmap(node)
                                         : Fail("unknown element <" + std::string(name) + ">");
            if (!ok)
                return false;
        }
        return true;
    }

    std::string error;

private:
    bool Fail(std::string why)
    {
        error = std::move(why);
        return false;
    }

    // Negative ids are refused unless the caller allows them; controls do, since IDC_STATIC stands
    // for -1.
    bool Id(pugi::xml_node node, long& id, bool allowNegative = false)
    {
        auto v = ParseId(node.attribute("id").value());
        if (!v || (!allowNegative && *v < 0))
            return Fail("<" + std::string(node.name()) + "> without a valid id");
        id = *v;
        return true;
    }

    // A missing attribute leaves out as it was, so the template's default survives; an attribute
    // that is present but unreadable is an error.
    bool Int(pugi::xml_node node, const char* attr, int& out)
    {
        auto a = node.attribute(attr);
        if (!a)
            return true;
        auto v = ParseId(a.value());
        if (!v)
            return Fail(std::string("bad ") + attr + " in <" + node.name() + ">");
        out = static_cast<int>(*v);
        return true;
    }

    bool Style(pugi::xml_node node, uint32_t base, uint32_t& out)
    {
        // Without a style attribute pugixml gives an empty text, for which ParseStyle returns base
        // unchanged.
        auto v = ParseStyle(node.attribute("style").value(), base);
        if (!v)
            return Fail(std::string("bad style \"") + node.attribute("style").value() + "\"");
        out = *v;
        return true;
    }

    bool Bytes(pugi::xml_node node, std::vector<uint8_t>& out)
    {
        auto file = node.attribute("file");
        if (!file) {
            std::string_view t = node.text().get();
            out.assign(t.begin(), t.end());
            return true;
        }
        // Files are found only in the blob's own table. Source parsed from plain text has no blob,
        // so the loop does not run and a file attribute there ends in the error below.
        for (size_t i = 0; blob_ && i < blob_->fileCount; ++i) {
            const BlobFile& f = blob_->files[i];
            if (std::strcmp(f.name, file.value()) == 0) {
                out.assign(f.bytes, f.bytes + f.size);
                return true;
            }
        }
        return Fail(std::string("file \"") + file.value() + "\" not embedded");
    }

    bool String(pugi::xml_node node)
    {
        long id;
        if (!Id(node, id))
            return false;
        // As with the other kinds, a repeated id overwrites what was stored under it before.
        m_.strings_[static_cast<unsigned>(id)] = node.text().get();
        return true;
    }

    bool Dialog(pugi::xml_node node)
    {
        long id;
        DialogTemplate d;
        if (!Id(node, id) || !Style(node, 0, d.style) || !Int(node, "x", d.x) ||
            !Int(node, "y", d.y) || !Int(node, "cx", d.cx) || !Int(node, "cy", d.cy) ||
            !Int(node, "size", d.fontSize))
            return false;
        d.id = static_cast<unsigned>(id);
        d.caption = node.attribute("caption").value();
        d.fontName = node.attribute("font").as_string("MS Sans Serif");
        for (auto c : node.children("control")) {
            ControlTemplate t;
            long cid;
            // Controls start out as visible children, so a style has to say NOT WS_VISIBLE to hide
            // one.
            if (!Id(c, cid, true) ||
                !Style(c, style::WS_CHILD | style::WS_VISIBLE, t.style) || !Int(c, "x", t.x) ||
                !Int(c, "y", t.y) || !Int(c, "cx", t.cx) || !Int(c, "cy", t.cy))
                return false;
            t.id = static_cast<int>(cid);
            t.cls = c.attribute("class").value();
            t.text = c.attribute("text").value();
            if (t.cls.empty())
                return Fail("control " + std::to_string(cid) + " without a class");
            d.controls.push_back(std::move(t));
        }
        // std::move is just a cast, so d.id is still intact when it is read as the key; the
        // contents move in the assignment.
        m_.dialogs_[d.id] = std::move(d);
        return true;
    }

    bool Data(pugi::xml_node node)
    {
        long id;
        std::vector<uint8_t> bytes;
        if (!Id(node, id) || !Bytes(node, bytes))
            return false;
        std::string type = node.attribute("type").as_string("RCDATA");
        // Type and id together form the key, so data 3 of type "TEXT" and data 3 of type "RCDATA"
        // can coexist.
        m_.data_[{type, static_cast<unsigned>(id)}] = std::move(bytes);
        return true;
    }

    bool Bitmap(pugi::xml_node node)
    {
        long id;
        BitmapResource b;
        if (!Id(node, id) || !Bytes(node, b.bytes))
            return false;
        b.id = static_cast<unsigned>(id);
        m_.bitmaps_[b.id] = std::move(b);
        return true;
    }

    ResourceModule& m_;
    const ResourceBlob* blob_;
};

namespace {

std::shared_ptr<const ResourceModule> ParseWith(std::string_view text, const ResourceBlob* blob,
                                                std::string* error)
{
    auto m = std::make_shared<ResourceModule>();
    ResourceParser p(*m, blob);
    if (!p.Run(text)) {
        if (error)
            *error = p.error;
        return nullptr;
    }
    return m;
}

} // namespace

std::shared_ptr<const ResourceModule> ResourceModule::Parse(const ResourceBlob& blob,
                                                            std::string* error)
{
    std::string_view text(reinterpret_cast<const char*>(blob.text), blob.textSize);
    return ParseWith(text, &blob, error);
}

std::shared_ptr<const ResourceModule> ResourceModule::Parse(std::string_view text,
                                                            std::string* error)
{
    return ParseWith(text, nullptr, error);
}

// The pointer refers into the module's map, so the caller has to keep the module alive while using
// it. The same holds for FindDialog, FindData and FindBitmap.
const std::string* ResourceModule::FindString(unsigned id) const
{
    auto it = strings_.find(id);
    return it == strings_.end() ? nullptr : &it->second;
}

const DialogTemplate* ResourceModule::FindDialog(unsigned id) const
{
    auto it = dialogs_.find(id);
    return it == dialogs_.end() ? nullptr : &it->second;
}

// The order is that of dialogs_; ResourcesTest expects ascending ids, so the container has to stay
// sorted.
std::vector<unsigned> ResourceModule::DialogIds() const
{
    std::vector<unsigned> ids;
    for (const auto& [id, d] : dialogs_)
        ids.push_back(id);
    return ids;
}

const std::vector<uint8_t>* ResourceModule::FindData(std::string_view type, unsigned id) const
{
    auto it = data_.find(std::pair<std::string, unsigned>(std::string(type), id));
    return it == data_.end() ? nullptr : &it->second;
}

const BitmapResource* ResourceModule::FindBitmap(unsigned id) const
{
    auto it = bitmaps_.find(id);
    return it == bitmaps_.end() ? nullptr : &it->second;
}

} // namespace res
