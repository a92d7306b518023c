/*
 * Weak stand-ins for the parts of apremoted not built yet. Linked into
 * apremoted and its tests only, never into a module library; the work that
 * builds a part deletes its stand-ins here and their lines in
 * tests/weak_symbols/apremoted.txt. Every part is built now.
 */
