#pragma once
// Dialog 10138 "Sprache": the languages the installation offers; OK stores
// the choice for the next start.
#include "KorQPar/Language.h"

#include "platform/ui/Dialog.h"

namespace korqpar {

inline constexpr unsigned long kLanguageHelpContext = 0x20000 + 10138;

class CLanguageDialog : public ui::Dialog {
public:
    explicit CLanguageDialog(QWidget* parent = nullptr);

protected:
    bool OnInitDialog() override;
    void OnOK() override;
    void keyPressEvent(QKeyEvent* e) override;
};

} // namespace korqpar
