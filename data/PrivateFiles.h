#pragma once
// The files the programs make hold personal data (names and INNs of
// entrepreneurs): a register, a staging file, the copy kept before an
// upgrade and profile.Ini are made readable by their owner only (0600), in
// folders the programs make for their owner only (0700). A file or folder
// that already exists keeps the rights it was given (a register put in a
// shared folder on purpose stays shared).

#include <QString>

namespace kt {

inline constexpr int kPrivateFileMode = 0600;
inline constexpr int kPrivateFolderMode = 0700;

// Makes the folder and those of its parents that are missing, each made one
// for its owner only. Returns false when a folder cannot be made.
bool makePrivateFolder(const QString &folder);

// Makes an empty file `path` readable by its owner only when there is none
// (its folder as makePrivateFolder), so that what is written into it later
// inherits those rights. Returns false when it cannot be made; an existing
// file is left as it is (true).
bool makePrivateFile(const QString &path);

// Gives a file the program has just made (a copy, a file another library
// made) the rights of its owner only.
bool setPrivate(const QString &path);

} // namespace kt
