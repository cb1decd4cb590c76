#pragma once
// The device library's help call: the application's help function on the
// library's help file, the application's own help file kept around it.

class CKorQDevHelp {
public:
    // Without a running application, nothing happens.
    static void WinHelp(unsigned long data, unsigned command);
};
