// placeholder replaced by the entry-point implementation
