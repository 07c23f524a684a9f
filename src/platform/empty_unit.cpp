// Keeps a folder library that has no sources yet linkable.
