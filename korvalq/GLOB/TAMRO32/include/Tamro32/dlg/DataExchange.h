#pragma once
// Data exchange between a page's controls (PageControls) and variables, in
// both directions: loading puts the values into the controls, saving takes
// them back with validation. The first failure tells the user (a message box
// over the page), puts the focus on the control and stops the exchange.
#include "Tamro32/cfg/PageControls.h"

#include <string>

namespace tamro {

class DataExchange {
public:
    DataExchange(PageControls& controls, bool saveAndValidate)
        : controls_(controls), save_(saveAndValidate)
    {
    }
    bool IsSaving() const { return save_; }
    bool Failed() const { return failed_; }
    PageControls& Controls() { return controls_; }
    // The control that the exchange now works on (gets the focus on failure).
    void PrepareCtrl(int id) { current_ = id; }
    int CurrentCtrl() const { return current_; }

    void Text(int id, std::string& value);
    void Text(int id, int& value);    // a whole number, else the user is told
    void Text(int id, double& value); // a number, with "." or ","
    void Check(int id, int& value);
    // Index of the checked button of the radio group starting at id; -1 none.
    void Radio(int id, int& value);
    void LBIndex(int id, int& value);
    void CBIndex(int id, int& value);
    // Tells the user, focuses the current control, stops the exchange.
    void Fail(const std::string& message);
    bool Skip() const { return failed_; }

private:
    template <class T, class Get, class Set>
    void Exchange(int id, T& value, Get get, Set set);

    PageControls& controls_;
    bool save_;
    bool failed_ = false;
    int current_ = 0;
};

} // namespace tamro
