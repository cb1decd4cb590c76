/*
 * Checks style parsing, XML parsing, the naming of language libraries and the lookup order of the
 * chain, with sources written as text in the tests. The parsing tests work on modules of their
 * own. The chain tests share the process-wide ResourceChain, so they clear it at the start and at
 * the end, and they pass an empty module path, which keeps language libraries out of play.
 */
#include "platform/res/ResourceChain.h"
#include "platform/res/Resources.h"

#include <gtest/gtest.h>

using namespace res;

TEST(ResourceStyle, NamesNumbersAndNot)
{
    EXPECT_EQ(ParseStyle("WS_CHILD | BS_AUTOCHECKBOX"), 0x40000003u);
    // Numbers and names mix, and blanks around tokens are dropped: 0x20 | 0x00010000 is
    // 0x00010020.
    EXPECT_EQ(ParseStyle(" 0x20|WS_TABSTOP "), 0x00010020u);
    EXPECT_EQ(ParseStyle("NOT WS_VISIBLE", style::WS_CHILD | style::WS_VISIBLE), style::WS_CHILD);
    EXPECT_EQ(ParseStyle(""), 0u);
    EXPECT_FALSE(ParseStyle("WS_NOSUCH"));
    // Starts like a number, but strtoul stops at the letter a, and leftover characters are
    // refused.
    EXPECT_FALSE(ParseStyle("12abc"));
}

TEST(ResourceModule, ParsesEveryKind)
{
    std::string error;
    auto m = ResourceModule::Parse(R"(<resources>
        <string id="7">Seite</string>
        <string id="0x10">Sechzehn</string>
        <dialog id="5" caption="D" size="9" style="WS_POPUP" cx="100" cy="50">
          <control id="IDOK" class="BUTTON" text="OK" style="BS_DEFPUSHBUTTON" x="1" y="2" cx="3" cy="4"/>
          <control id="-1" class="STATIC" text="a&amp;b" style="NOT WS_VISIBLE"/>
        </dialog>
        <data id="3" type="TEXT">abc</data>
      </resources>)",
                                   &error);
    ASSERT_TRUE(m) << error;
    EXPECT_EQ(*m->FindString(7), "Seite");
    EXPECT_EQ(*m->FindString(16), "Sechzehn");
    EXPECT_EQ(m->FindString(8), nullptr);
    const DialogTemplate* d = m->FindDialog(5);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->fontName, "MS Sans Serif");
    EXPECT_EQ(d->fontSize, 9);
    ASSERT_EQ(d->controls.size(), 2u);
    const ControlTemplate& ok = d->controls[0];
    EXPECT_EQ(ok.id, 1);
    // The style attribute names just BS_DEFPUSHBUTTON; child and visible come from the base the
    // parser gives to controls.
    EXPECT_EQ(ok.style, style::WS_CHILD | style::WS_VISIBLE | style::BS_DEFPUSHBUTTON);
    EXPECT_EQ((std::array{ok.x, ok.y, ok.cx, ok.cy}), (std::array{1, 2, 3, 4}));
    EXPECT_EQ(d->controls[1].id, -1);
    EXPECT_EQ(d->controls[1].text, "a&b");
    EXPECT_EQ(d->controls[1].style, style::WS_CHILD);
    ASSERT_TRUE(m->FindData("TEXT", 3));
    EXPECT_EQ(std::string(m->FindData("TEXT", 3)->begin(), m->FindData("TEXT", 3)->end()), "abc");
    // The id exists, but under the type "TEXT"; a lookup has to match both parts of the key.
    EXPECT_EQ(m->FindData("RCDATA", 3), nullptr);
}

TEST(ResourceModule, ListsItsDialogsInIdOrder)
{
    std::string error;
    auto m = ResourceModule::Parse(R"(<resources>
        <dialog id="0x20" caption="B"/>
        <string id="9">kein Dialog</string>
        <dialog id="7" caption="A"/>
      </resources>)",
                                   &error);
    ASSERT_TRUE(m) << error;
    // The source lists 0x20 before 7, so plain source order would put 32 first.
    EXPECT_EQ(m->DialogIds(), (std::vector<unsigned>{7, 32}));
    EXPECT_TRUE(ResourceModule::Parse("<resources/>", nullptr)->DialogIds().empty());
}

TEST(ResourceModule, RejectsBrokenSources)
{
    // Each source breaks one rule, in this order: a mismatched closing tag, a wrong root, no id, a
    // negative id, an unknown style, a control without a class, a file that is not embedded, and
    // an unknown element.
    const char* broken[] = {
        "<resources><string id='1'>x</resources>",
        "<other/>",
        "<resources><string>no id</string></resources>",
        "<resources><string id='-3'>negative</string></resources>",
        "<resources><dialog id='1'><control id='2' class='BUTTON' style='BAD'/></dialog></resources>",
        "<resources><dialog id='1'><control id='2'/></dialog></resources>",
        "<resources><bitmap id='1' file='missing.bmp'/></resources>",
        "<resources><menu id='1'/></resources>",
    };
    for (const char* text : broken) {
        SCOPED_TRACE(text);
        // A fresh string per round, so a message from the round before cannot satisfy the check.
        std::string error;
        EXPECT_FALSE(ResourceModule::Parse(text, &error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(LanguageLibraryName, CodeIsCheckedBeforeItFormsAName)
{
    struct Case {
        const char* module;
        const char* code;
        const char* expected; // nullptr: no name
    } cases[] = {
        {"/opt/zel/Tamro32.so", "UK", "/opt/zel/Tamro32UK.so"},
        {"/opt/zel/KorvalQPar", "GR", "/opt/zel/KorvalQParGR.so"},
        {"/opt/zel.d/KorvalQPar", "FR", "/opt/zel.d/KorvalQParFR.so"},
        {"/opt/zel/lib.x.so", "hu", "/opt/zel/lib.xhu.so"},
        {"/opt/zel/Tamro32.so", "", nullptr},
        {"/opt/zel/Tamro32.so", "U", nullptr},
        {"/opt/zel/Tamro32.so", "UKX", nullptr},
        {"/opt/zel/Tamro32.so", "/x", nullptr},
        {"/opt/zel/Tamro32.so", "..", nullptr},
        {"/opt/zel/Tamro32.so", "U1", nullptr},
        {"/opt/zel/Tamro32.so", std::string_view("U\0", 2).data(), nullptr},
        {"", "UK", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.module) + " + " + c.code);
        // The code becomes a string_view that ends at the first NUL, so the "U\0" row tests the
        // one-letter "U". The check after the loop passes the length explicitly to keep the NUL as
        // the second character.
        auto p = LanguageLibraryPath(c.module, c.code);
        // The placeholder makes a missing path show up as an ordinary mismatch instead of an
        // exception.
        if (c.expected)
            EXPECT_EQ(p.value_or("<none>"), c.expected);
        else
            EXPECT_FALSE(p.has_value());
    }
    EXPECT_FALSE(LanguageLibraryPath("/a/b.so", std::string_view("U\0", 2)));
}

TEST(ResourceChain, ApplicationComesFirstAndLaterLibrariesFollow)
{
    auto& chain = ResourceChain::Instance();
    chain.Clear();
    const char* libText = "<resources><string id='1'>lib</string><string id='2'>lib2</string></resources>";
    const char* appText = "<resources><string id='1'>app</string></resources>";
    ResourceBlob lib{reinterpret_cast<const unsigned char*>(libText), strlen(libText), nullptr, 0};
    ResourceBlob app{reinterpret_cast<const unsigned char*>(appText), strlen(appText), nullptr, 0};
    EXPECT_TRUE(chain.AddLibrary("Lib", &lib, "", "GR"));
    EXPECT_EQ(chain.LoadString(1), "lib");
    // Added second but put in front, so it overrides string 1 while string 2 still comes from the
    // library.
    EXPECT_TRUE(chain.SetApplication("App", &app, "", "GR"));
    EXPECT_EQ(chain.LoadString(1), "app");
    EXPECT_EQ(chain.LoadString(2), "lib2");
    EXPECT_EQ(LoadResString(3), "");
    chain.Remove("App");
    EXPECT_EQ(chain.LoadString(1), "lib");

    const char* bad = "<resources><oops/></resources>";
    ResourceBlob broken{reinterpret_cast<const unsigned char*>(bad), strlen(bad), nullptr, 0};
    // Registration returns false but the entry still joins the list, with nothing to answer from,
    // so lookups pass over it.
    EXPECT_FALSE(chain.AddLibrary("Broken", &broken, "", "GR"));
    EXPECT_NE(chain.LastError().find("Broken"), std::string::npos);
    EXPECT_EQ(chain.LoadString(2), "lib2");
    chain.Clear();
}

TEST(ResourceChain, OneEntryAnswersForItselfEvenBehindTheApplication)
{
    auto& chain = ResourceChain::Instance();
    chain.Clear();
    const char* libText = "<resources><string id='1'>lib</string></resources>";
    const char* appText = "<resources><string id='1'>app</string><string id='2'>app2</string></resources>";
    ResourceBlob lib{reinterpret_cast<const unsigned char*>(libText), strlen(libText), nullptr, 0};
    ResourceBlob app{reinterpret_cast<const unsigned char*>(appText), strlen(appText), nullptr, 0};
    ASSERT_TRUE(chain.AddLibrary("Lib", &lib, "", "GR"));
    ASSERT_TRUE(chain.SetApplication("App", &app, "", "GR"));
    EXPECT_EQ(chain.LoadString(1), "app");
    // Asking for "Lib" by name bypasses the application's string 1, which the unnamed lookup above
    // returns.
    EXPECT_EQ(chain.LoadString("Lib", 1), "lib");
    EXPECT_FALSE(chain.LoadString("Lib", 2)); // the application's string is not the library's
    EXPECT_FALSE(chain.LoadString("Missing", 1));
    chain.Clear();
}
