// Keeps the support library non-empty before any helper exists.
namespace ocu_test { int supportAnchor = 0; }
