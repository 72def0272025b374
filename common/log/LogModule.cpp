// The log module.
