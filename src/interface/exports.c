/* The exported entry points live in the interface layer, linked in whole; this unit only anchors the target. */
typedef int ocu_exports_anchor;
