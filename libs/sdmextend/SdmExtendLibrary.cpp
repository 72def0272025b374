// Network settings extension library.
