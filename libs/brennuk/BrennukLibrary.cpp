// Registry and security primitives library.
