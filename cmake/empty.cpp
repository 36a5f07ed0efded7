// Placeholder translation unit for targets whose objects come from elsewhere.
