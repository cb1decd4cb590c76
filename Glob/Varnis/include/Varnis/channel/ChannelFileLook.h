#pragma once
// What one look at a held channel's open file tells (see
// CVarnisChannel::Resume).
enum class EChannelFileLook {
    Same,    // as this writer left it
    Changed, // another writer was there: the blocks are read again
    Gone,    // no link left: removed, or replaced at its path
};
