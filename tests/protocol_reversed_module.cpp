// A loadable module made only of the wire-schema objects, linked whole in the
// reverse of their order in libdvksdk.so. It has no code of its own: loading it
// runs the schema units' static initialisers in the opposite order.
