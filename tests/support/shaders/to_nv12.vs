fk-effect to_nv12
