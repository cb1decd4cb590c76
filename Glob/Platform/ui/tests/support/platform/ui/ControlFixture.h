#pragma once
// A dialog built from resource text, for the tests of one kind of common
// control: the notifications a control sends are recorded with their details.
#include "platform/res/Resources.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/QtTestApp.h"

#include <QTest>

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace uitest {

template <class Control>
struct ControlFixture : testing::Test {
    using Details = std::decay_t<decltype(std::declval<Control>().Notification())>;
    struct Seen {
        unsigned code;
        Details n;
    };

    // Builds dialog 1 of `xml`.
    void Build(const char* xml)
    {
        App();
        std::string error;
        module = res::ResourceModule::Parse(xml, &error);
        ASSERT_TRUE(module) << error;
        ASSERT_TRUE(module->FindDialog(1));
        dlg = std::make_unique<ui::Dialog>(*module->FindDialog(1));
    }

    void Record(int id, std::initializer_list<unsigned> codes)
    {
        for (unsigned code : codes)
            dlg->OnNotify(id, code, [this, id, code] {
                seen.push_back({code, dlg->template Item<Control>(id)->Notification()});
            });
    }

    // Shown and active, so that the controls can have the focus.
    void Show()
    {
        dlg->show();
        dlg->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get()));
    }

    std::shared_ptr<const res::ResourceModule> module;
    std::unique_ptr<ui::Dialog> dlg;
    std::vector<Seen> seen;
};

} // namespace uitest
