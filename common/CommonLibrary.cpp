// The shared model and support library.
